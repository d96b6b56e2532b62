// The page's one store: the game state, the settings, the page shown, the look, the account and
// the launcher's own update, with every action that changes them.
import { createStore, type StateCreator, type StoreApi } from 'zustand/vanilla'
import type { Config, LauncherApi, Session, ShellFacilities } from '../api/types'
import type { Lang } from '../texts/translate'
import { createFlows } from './flows'
import { gameReducer, initialGameState, type GameAction, type GameState } from './game'
import { detectLanguage } from './helpers'
import { readStorage, writeStorage } from './storage'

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

export const themeKey = 'dm-theme'
export const langKey = 'dm-lang'

function preferredLanguageTag(): string {
  try {
    return navigator.language ?? ''
  } catch {
    return ''
  }
}

// The values every page load starts from; only the theme and language come from local storage.
export function initialState(): LauncherState {
  const storedLang = readStorage(langKey)
  return {
    state: initialGameState,
    config: null,
    page: 'game',
    theme: readStorage(themeKey) === 'light' ? 'light' : 'dark',
    lang: storedLang === 'tr' || storedLang === 'en' ? storedLang : detectLanguage(preferredLanguageTag()),
    session: null,
    authError: null,
    authBusy: false,
    launcherUpdate: null,
    updating: false,
  }
}

export function launcherStore(deps: StoreDeps): StateCreator<LauncherStore> {
  return (set, get) => {
    // A merge that changes no field makes no new store and notifies no one.
    const update = (partial: Partial<LauncherState>) => {
      const before = get()
      for (const key of Object.keys(partial) as Array<keyof LauncherState>) {
        if (!Object.is(partial[key], before[key])) return set(partial)
      }
    }
    return {
      ...initialState(),
      dispatch: (action) => update({ state: gameReducer(get().state, action) }),
      setPage: (page) => update({ page, authError: null }),
      setTheme: (theme) => {
        writeStorage(themeKey, theme)
        update({ theme })
      },
      setLang: (lang) => {
        writeStorage(langKey, lang)
        update({ lang })
      },
      ...createFlows(deps, get, update),
    }
  }
}

// The one writer of the root element's `data-theme` and `lang`: it marks the document from the
// store at once and again whenever the theme or the language changes.
export function markDocument(store: StoreApi<LauncherStore>, root: HTMLElement = document.documentElement): () => void {
  const mark = ({ theme, lang }: LauncherState) => {
    root.setAttribute('data-theme', theme)
    root.setAttribute('lang', lang)
  }
  mark(store.getState())
  return store.subscribe((now, before) => {
    if (now.theme !== before.theme || now.lang !== before.lang) mark(now)
  })
}

export function createLauncherStore(deps: StoreDeps): StoreApi<LauncherStore> {
  return createStore<LauncherStore>()(launcherStore(deps))
}
