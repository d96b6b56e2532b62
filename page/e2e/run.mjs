// Drives Debian's Chromium against the built page: every screen of the launcher in both themes
// and both languages, in the preview scenarios and against a stand-in for the launcher's bridge.
// Screenshots go to e2e/out/. Usage: node e2e/run.mjs [name-filter]
import { rmSync } from 'node:fs'
import { openPage, outDir, shot, startBrowser, startPreview, variants } from './lib.mjs'
import { texts } from './texts.mjs'
import account from './cases/account.mjs'
import chrome from './cases/chrome.mjs'
import entry from './cases/entry.mjs'
import game from './cases/game.mjs'
import settings from './cases/settings.mjs'

const filter = process.argv[2] ?? ''
const cases = [...entry, ...game, ...chrome, ...account, ...settings].filter((c) => c.name.includes(filter))
const runs = cases.flatMap((c) =>
  c.each === false ? [{ c, v: { theme: 'dark', lang: 'en' } }] : variants.map((v) => ({ c, v })),
)

rmSync(outDir, { recursive: true, force: true })
const server = await startPreview()
const browser = await startBrowser()
const env = { browser: browser.browser, url: server.url }

async function runOne({ c, v }) {
  const label = `${c.name} [${v.theme} ${v.lang}]`
  const contexts = []
  const errors = []
  const started = Date.now()
  try {
    await c.run({
      v,
      T: texts[v.lang],
      async open(options) {
        const opened = await openPage(env, { ...v, ...options })
        contexts.push(opened.context)
        opened.page.on('pageerror', (e) => errors.push(e.message))
        return opened
      },
      shot: (page, suffix) => shot(page, [c.name, suffix, v.theme, v.lang].filter(Boolean).join('-')),
    })
    if (errors.length) throw new Error(`script errors in the page: ${errors.join('; ')}`)
    console.log(`ok    ${label} (${Date.now() - started} ms)`)
    return true
  } catch (e) {
    console.log(`FAIL  ${label}: ${e.message.split('\n')[0]}`)
    return false
  } finally {
    await Promise.all(contexts.map((x) => x.close()))
  }
}

// A few pages at a time; each run has its own browser context.
const results = []
let next = 0
async function worker() {
  while (next < runs.length) results.push(await runOne(runs[next++]))
}
await Promise.all(Array.from({ length: 4 }, worker))

await browser.close()
await server.close()
const failed = results.filter((r) => !r).length
console.log(`${results.length - failed} passed, ${failed} failed; screenshots in ${outDir}`)
process.exit(failed ? 1 : 0)
