// Recording fakes of `LauncherApi` and the shell's facilities for tests: every call is recorded
// under the native command's name (or the method's, where there is none), and each answer comes
// from a replaceable responder.
import type {
  Config,
  LauncherApi,
  LauncherUpdate,
  ProgressHandler,
  ServerStatus,
  ShellFacilities,
  UpdateInfo,
} from '../api/types'

export interface Call {
  name: string
  args: Record<string, unknown>
}

type Responder = (args: Record<string, unknown>) => unknown

export interface Deferred<T> {
  promise: Promise<T>
  resolve(value: T): void
  reject(reason: unknown): void
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export const readyCheck: UpdateInfo = {
  game_version: '2.4.0',
  pending_files: 0,
  pending_bytes: 0,
  exe_missing: false,
  fresh_install: false,
}

export const updateCheck: UpdateInfo = {
  game_version: '2.4.1',
  pending_files: 3,
  pending_bytes: 5_000_000,
  exe_missing: false,
  fresh_install: false,
}

export const sampleConfig: Config = { install_dir: '/games/dunmarrow', dpi_fix: false, first_run_done: true }

export const serverUp: ServerStatus = { server_up: true, game_running: false }

// Settles after every promise callback already queued, and those they queue, have run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve()
}

export class FakeApi implements LauncherApi {
  calls: Call[] = []
  progressHandler: ProgressHandler | null = null
  private responders = new Map<string, Responder>([
    ['status', () => serverUp],
    ['check_updates', () => readyCheck],
    ['get_config', () => sampleConfig],
    ['session', () => null],
    ['login', (args) => ({ id: args.id })],
    ['logout', () => null],
    ['install', () => null],
    ['play', () => null],
    ['set_options', () => null],
    ['pickInstallDir', () => null],
  ])

  // Replaces the answer of one command; the responder may return a value or a promise, or throw.
  respond(name: string, responder: Responder): this {
    this.responders.set(name, responder)
    return this
  }

  names(): string[] {
    return this.calls.map((call) => call.name)
  }

  private call<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ name, args })
    const responder = this.responders.get(name)
    return new Promise<T>((resolve) => resolve((responder ? responder(args) : null) as T))
  }

  status = () => this.call<ServerStatus>('status')
  checkUpdates = () => this.call<UpdateInfo>('check_updates')
  install = (force: boolean) => this.call<null>('install', { force })
  play = (language: string) => this.call<null>('play', { language })
  getConfig = () => this.call<Config>('get_config')
  setOptions = (dpiFix: boolean) => this.call<null>('set_options', { dpiFix })
  pickInstallDir = () => this.call<string | null>('pickInstallDir')
  session = () => this.call<{ id: string } | null>('session')
  login = (id: string, password: string, create: boolean, remember: boolean) =>
    this.call<{ id: string }>('login', { id, password, create, remember })
  logout = () => this.call<null>('logout')
  minimize = () => this.call<void>('minimize')
  close = () => this.call<void>('close')

  onProgress = async (handler: ProgressHandler) => {
    this.calls.push({ name: 'onProgress', args: {} })
    this.progressHandler = handler
    return () => {
      this.calls.push({ name: 'unsubscribe', args: {} })
      this.progressHandler = null
    }
  }
}

export class FakeShell implements ShellFacilities {
  calls: Call[] = []
  // What each updater check answers, in turn; the last one repeats.
  checks: Array<() => Promise<LauncherUpdate | null>> = [async () => null]
  installResult: () => Promise<void> = async () => {}
  restartResult: () => Promise<void> = () => new Promise(() => {})
  version: () => Promise<string | null> = async () => '1.3.0'
  openResult: () => Promise<void> = async () => {}

  names(): string[] {
    return this.calls.map((call) => call.name)
  }

  // An update record whose download and install counts itself and answers `installResult`.
  update(version: string): LauncherUpdate {
    return {
      version,
      downloadAndInstall: () => {
        this.calls.push({ name: 'download_and_install', args: { version } })
        return this.installResult()
      },
    }
  }

  launcherVersion = () => {
    this.calls.push({ name: 'version', args: {} })
    return this.version()
  }

  openUrl = (url: string) => {
    this.calls.push({ name: 'open_url', args: { url } })
    return this.openResult()
  }

  checkUpdate = () => {
    this.calls.push({ name: 'check', args: {} })
    const next = this.checks.length > 1 ? this.checks.shift()! : this.checks[0]
    return next()
  }

  restart = () => {
    this.calls.push({ name: 'restart', args: {} })
    return this.restartResult()
  }
}
