// The page's one store: the game state, the settings, the page shown, the look, the account and
// the launcher's own update, with every action that changes them.
import { createStore, type StateCreator, type StoreApi } from 'zustand/vanilla'
import { createFlows } from './flows'
import { gameReducer, initialGameState } from './game'
import { detectLanguage } from './helpers'
import { changesAnyField } from './merge'
import { readStorage, writeStorage } from './storage'
import type { LauncherState, LauncherStore, StoreDeps } from './types'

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
    const update = (partial: Partial<LauncherState>) => {
      if (changesAnyField<LauncherState>(get(), partial)) set(partial)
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
