// The store's shape: its fields, its actions and what it is made from. A file of its own, so that
// the store and its flows both read it without importing each other.
import type { Config, LauncherApi, Session, ShellFacilities } from '../api/types'
import type { Lang } from '../texts/translate'
import type { GameAction, GameState } from './game'

export type Page = 'game' | 'account' | 'settings'
export type Theme = 'dark' | 'light'

export interface LauncherState {
  state: GameState
  config: Config | null
  page: Page
  theme: Theme
  lang: Lang
  session: Session | null
  // The error code the account page shows: a failed sign-in or a refused start of the game.
  authError: string | null
  authBusy: boolean
  // The version of an available launcher update.
  launcherUpdate: string | null
  updating: boolean
}

export interface LauncherActions {
  dispatch(action: GameAction): void
  // Also clears the account page's error.
  setPage(page: Page): void
  setTheme(theme: Theme): void
  setLang(lang: Lang): void

  // These never reject.
  refresh(): Promise<void>
  pollStatus(): Promise<void>
  install(force: boolean): Promise<void>
  play(): Promise<void>
  login(id: string, password: string, create: boolean, remember: boolean): Promise<void>
  checkLauncherUpdate(): Promise<void>
  installLauncherUpdate(): Promise<void>

  // These reject with the failure of the command they wait for; callers may ignore it.
  loadConfig(): Promise<void>
  finishFirstRun(dpiFix: boolean): Promise<void>
  loadSession(): Promise<void>
  logout(): Promise<void>

  // The root view's start-up: settings, session, a check, one launcher-update check, the status
  // poll and the progress subscription. Returns the function that stops the poll and the
  // subscription.
  startUp(): () => void
  // The settings page's change button: folder picker, then reload and re-check. Never rejects.
  changeInstallDir(): Promise<void>
  // The side bar's community button. Never rejects.
  openCommunity(): Promise<void>
  // The title bar's buttons. Never reject.
  minimize(): Promise<void>
  close(): Promise<void>
  // The title bar's version line: the launcher's version, or null outside the shell or on failure.
  launcherVersion(): Promise<string | null>
}

export type LauncherStore = LauncherState & LauncherActions

export interface StoreDeps {
  api: LauncherApi
  shell: ShellFacilities
}
