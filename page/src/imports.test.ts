// @vitest-environment node
// The page's import rules as ESLint applies them (eslint.config.js): each row is one import written
// into a file of one folder, allowed or refused.
import { ESLint } from 'eslint'
import { beforeAll, describe, expect, it } from 'vitest'

const eslint = new ESLint({ cwd: process.cwd() })

async function problems(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: file })
  return result.messages.map((m) => m.ruleId ?? m.message)
}

// Loading the TypeScript parser and following the imports takes seconds on a busy machine.
describe('import rules', { timeout: 30_000 }, () => {
  beforeAll(() => problems('src/x.ts', ''), 60_000)

  it.each([
    ['src/views/X.tsx', "import { useLauncherStore } from '../store/use-launcher-store'", []],
    ['src/store/x.ts', "import type { UpdateInfo } from '../api/types'", []],
    ['src/api/x.ts', "import { invoke } from '../shell/core'", []],
    ['src/store/x.ts', "import { translate } from '../texts/translate'", []],
    ['src/views/X.tsx', "import { launcherApi } from '../api/launcher-api'", ['import-x/no-restricted-paths']],
    ['src/views/X.tsx', "import { invoke } from '../shell/core'", ['import-x/no-restricted-paths']],
    ['src/store/x.ts', "import { GamePage } from '../views/GamePage'", ['import-x/no-restricted-paths']],
    ['src/store/x.ts', "import { invoke } from '../shell/core'", ['import-x/no-restricted-paths']],
    ['src/api/x.ts', "import { viewsOf } from '../store/views-of'", ['import-x/no-restricted-paths']],
    ['src/shell/x.ts', "import type { LauncherApi } from '../api/types'", ['import-x/no-restricted-paths']],
    ['src/texts/x.ts', "import { phaseFor } from '../store/game'", ['import-x/no-restricted-paths']],
    ['src/views/X.tsx', "import { fakeApi } from '../testing/fake-api'", ['import-x/no-restricted-paths']],
    ['src/views/X.test.tsx', "import { launcherApi } from '../api/launcher-api'", []],
    // launcher-store.ts imports flows.ts, so flows.ts importing it back closes a cycle, types or not.
    ['src/store/flows.ts', "import { createLauncherStore } from './launcher-store'", ['import-x/no-cycle']],
    ['src/store/flows.ts', "import type { LauncherStore } from './launcher-store'", ['import-x/no-cycle']],
  ])('%s: %s', async (file, line, expected) => {
    expect(await problems(file, `${line}\nexport const used = [${names(line)}]\n`)).toEqual(expected)
  })
})

// The names an import line brings in, to use them so that no unused-name rule speaks.
function names(line: string): string {
  return /\{ (.*) \}/.exec(line)![1].replace(/^type /, '')
}
