// `LauncherApi` outside the shell, for work on the page alone: every method simulated from the
// scenario that the address's "mock" parameter names.
import type { Config, LauncherApi, ProgressHandler, Session, UpdateInfo } from './types'

export const previewScenarios: Record<string, UpdateInfo> = {
  ready: { game_version: '1.0.0', pending_files: 0, pending_bytes: 0, exe_missing: false, fresh_install: false },
  update: {
    game_version: '1.0.1',
    pending_files: 14,
    pending_bytes: 182_000_000,
    exe_missing: false,
    fresh_install: false,
  },
  fresh: {
    game_version: '1.0.0',
    pending_files: 712,
    pending_bytes: 1_560_000_000,
    exe_missing: true,
    fresh_install: true,
  },
  repair: {
    game_version: '1.0.0',
    pending_files: 1,
    pending_bytes: 12_381_576,
    exe_missing: true,
    fresh_install: false,
  },
}

export const previewFiles = [
  'Data/Anim_Mob.qel',
  'Data/Anim_User.qel',
  'bin/tkclient_nourl.exe',
  'Data/YorlDB.qel',
  'Data/Effect.qel',
]

const previewInstallDir = 'C:\\Users\\Oyuncu\\AppData\\Local\\Dunmarrow'
const fallbackInstallBytes = 400_000_000
const stepMs = 90
const loginMs = 500
const refusedPassword = 'bofrum'

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

function scenario(name: string): UpdateInfo | undefined {
  return Object.hasOwn(previewScenarios, name) ? previewScenarios[name] : undefined
}

// `mock` is the parameter's value, or null when the address has none.
export function createPreviewApi(mock: string | null): LauncherApi {
  let previewSession: Session | null = mock === 'loggedin' ? { id: 'oyuncu01' } : null
  let progressHandler: ProgressHandler | null = null

  async function simulateInstall(): Promise<null> {
    const total = scenario(mock ?? 'fresh')?.pending_bytes || fallbackInstallBytes
    for (let n = 0; n <= 100; n += 2) {
      const file = previewFiles[Math.floor((n / 100) * 4)]
      progressHandler?.([(total * n) / 100, total, file])
      await sleep(stepMs)
    }
    return null
  }

  return {
    status: async () => ({ server_up: mock !== 'error', game_running: mock === 'running' }),
    async checkUpdates() {
      if (mock === 'error') throw 'server_unreachable'
      if (mock === null || mock === 'running') return previewScenarios.ready
      return scenario(mock) ?? previewScenarios.ready
    },
    install: simulateInstall,
    play: async () => null,
    getConfig: async (): Promise<Config> => ({
      install_dir: previewInstallDir,
      dpi_fix: false,
      first_run_done: mock !== 'firstrun',
    }),
    setOptions: async () => null,
    pickInstallDir: async () => null,
    async onProgress(handler) {
      progressHandler = handler
      return () => {
        // A later subscription keeps its handler.
        if (progressHandler === handler) progressHandler = null
      }
    },
    session: async () => previewSession,
    async login(id, password) {
      await sleep(loginMs)
      if (password === refusedPassword) throw 'bad_credentials'
      previewSession = { id }
      return previewSession
    },
    async logout() {
      previewSession = null
      return null
    },
    minimize: async () => {},
    close: async () => {},
  }
}
