// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { FakeApi, FakeShell } from '../testing/fake-api'
import { initialGameState } from './game'
import { createLauncherStore, markDocument } from './launcher-store'

const newStore = () => createLauncherStore({ api: new FakeApi(), shell: new FakeShell() })

afterEach(() => {
  vi.restoreAllMocks()
  localStorage.clear()
  document.documentElement.removeAttribute('data-theme')
  document.documentElement.removeAttribute('lang')
})

describe('initial values', () => {
  it('start with nothing known', () => {
    expect(newStore().getState()).toMatchObject({
      state: initialGameState,
      config: null,
      page: 'game',
      session: null,
      authError: null,
      authBusy: false,
      launcherUpdate: null,
      updating: false,
    })
  })

  it.each([
    [null, null, 'en-US', 'dark', 'en'],
    ['light', 'tr', 'en-US', 'light', 'tr'],
    ['Light', 'en', 'tr-TR', 'dark', 'en'],
    ['dark', 'TR', 'tr-TR', 'dark', 'tr'],
    ['', 'de', 'de-DE', 'dark', 'en'],
  ])(
    'dm-theme %o and dm-lang %o with the system language %s give %s and %s',
    (theme, lang, tag, wantTheme, wantLang) => {
      if (theme !== null) localStorage.setItem('dm-theme', theme)
      if (lang !== null) localStorage.setItem('dm-lang', lang)
      vi.spyOn(navigator, 'language', 'get').mockReturnValue(tag)
      expect(newStore().getState()).toMatchObject({ theme: wantTheme, lang: wantLang })
    },
  )

  it('start dark in the detected language when local storage throws, and forget choices', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('tr-TR')
    const store = newStore()
    expect(store.getState()).toMatchObject({ theme: 'dark', lang: 'tr' })
    store.getState().setTheme('light')
    store.getState().setLang('en')
    expect(setItem).toHaveBeenCalledTimes(2)
    expect(store.getState()).toMatchObject({ theme: 'light', lang: 'en' })
  })

  it('start dark when there is no local storage at all', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    const store = newStore()
    expect(store.getState().theme).toBe('dark')
    expect(() => store.getState().setTheme('light')).not.toThrow()
  })
})

describe('synchronous actions', () => {
  it('setTheme and setLang store the choice for the next page load', () => {
    const store = newStore()
    store.getState().setTheme('light')
    store.getState().setLang('tr')
    expect(localStorage.getItem('dm-theme')).toBe('light')
    expect(localStorage.getItem('dm-lang')).toBe('tr')
    expect(newStore().getState()).toMatchObject({ theme: 'light', lang: 'tr' })
  })

  it('the document carries the theme and the language from the start and follows each change', () => {
    localStorage.setItem('dm-theme', 'light')
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('tr-TR')
    const store = newStore()
    const root = document.documentElement
    const marks = () => [root.getAttribute('data-theme'), root.getAttribute('lang')]
    store.getState().setTheme('dark')
    expect(marks()).toEqual([null, null])

    const stop = markDocument(store)
    expect(marks()).toEqual(['dark', 'tr'])
    store.getState().setTheme('light')
    expect(marks()).toEqual(['light', 'tr'])
    store.getState().setLang('en')
    expect(marks()).toEqual(['light', 'en'])

    const writes = vi.spyOn(root, 'setAttribute')
    store.getState().setPage('settings')
    store.getState().dispatch({ type: 'checking' })
    expect(writes).not.toHaveBeenCalled()
    stop()
    store.getState().setTheme('dark')
    expect(marks()).toEqual(['light', 'en'])
  })

  it('setPage clears a shown sign-in error', () => {
    const store = newStore()
    for (const page of ['account', 'settings', 'game'] as const) {
      store.setState({ authError: 'bad_credentials' })
      store.getState().setPage(page)
      expect(store.getState()).toMatchObject({ page, authError: null })
    }
  })

  it('dispatch replaces the game state through the reducer and notifies subscribers', () => {
    const store = newStore()
    const seen: string[] = []
    store.subscribe((now) => seen.push(now.state.phase))
    store.getState().dispatch({ type: 'failed', message: 'io' })
    expect(store.getState().state).toMatchObject({ phase: 'error', error: 'io' })
    expect(seen).toEqual(['error'])
  })

  it('dispatch that changes nothing keeps the same state object and notifies no one', () => {
    const store = newStore()
    store.getState().dispatch({ type: 'status', serverUp: true, gameRunning: false })
    const before = store.getState()
    const listener = vi.fn()
    store.subscribe(listener)
    store.getState().dispatch({ type: 'status', serverUp: true, gameRunning: false })
    store.getState().dispatch({ type: 'checking' })
    store.getState().setPage('game')
    expect(store.getState()).toBe(before)
    expect(store.getState().state).toBe(before.state)
    expect(listener).not.toHaveBeenCalled()
  })
})
