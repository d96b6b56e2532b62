// What the native side answers, as the page reads it, and the one wrapper the page reaches it by.

export interface Config {
  install_dir: string
  dpi_fix: boolean
  first_run_done: boolean
}

export interface UpdateInfo {
  game_version: string
  pending_files: number
  pending_bytes: number
  exe_missing: boolean
  fresh_install: boolean
}

export interface ServerStatus {
  server_up: boolean
  game_running: boolean
}

export interface Session {
  id: string
}

// The payload of the `progress` event: downloaded bytes, total bytes, the path of the file in work.
export type DownloadProgress = [done: number, total: number, current: string]

export type ProgressHandler = (payload: unknown) => void
export type Unsubscribe = () => void

// Every method resolves with the command's answer and rejects with its error value, both as the
// native side sent them; callers check the shapes and turn failures into codes.
export interface LauncherApi {
  status(): Promise<ServerStatus>
  checkUpdates(): Promise<UpdateInfo>
  install(force: boolean): Promise<null>
  play(language: string): Promise<null>
  getConfig(): Promise<Config>
  setOptions(dpiFix: boolean): Promise<null>
  // The folder picker, then `set_install_dir` for a chosen folder; null when cancelled.
  pickInstallDir(): Promise<string | null>
  // The handler gets each event's payload as it arrived.
  onProgress(handler: ProgressHandler): Promise<Unsubscribe>
  session(): Promise<Session | null>
  login(id: string, password: string, create: boolean, remember: boolean): Promise<Session>
  logout(): Promise<null>
  minimize(): Promise<void>
  close(): Promise<void>
}

// An available launcher update, as the shell's updater found it.
export interface LauncherUpdate {
  version: string
  downloadAndInstall(): Promise<void>
}

// The shell's own facilities that the page calls beside the launcher's commands.
export interface ShellFacilities {
  // The launcher's version; null outside the shell.
  launcherVersion(): Promise<string | null>
  openUrl(url: string): Promise<void>
  checkUpdate(): Promise<LauncherUpdate | null>
  restart(): Promise<void>
}
