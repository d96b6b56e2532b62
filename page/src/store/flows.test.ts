// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { UpdateInfo } from '../api/types'
import { deferred, FakeApi, FakeShell, readyCheck, sampleConfig, settle, updateCheck } from '../testing/fake-api'
import { initialGameState, type GameState } from './game'
import { createLauncherStore } from './launcher-store'

const commands = new Set([
  'get_config',
  'set_options',
  'set_install_dir',
  'check_updates',
  'install',
  'login',
  'session',
  'logout',
  'play',
  'status',
])

function setup(state: Partial<GameState> = {}) {
  const api = new FakeApi()
  const shell = new FakeShell()
  const store = createLauncherStore({ api, shell })
  store.setState({ state: { ...initialGameState, ...state } })
  const sent = () => api.names().filter((name) => commands.has(name))
  return { api, shell, store, sent }
}

const checkedIn = (result: UpdateInfo, extra: Partial<GameState> = {}): Partial<GameState> => ({
  phase: 'needs-update',
  version: result.game_version,
  pendingFiles: result.pending_files,
  pendingBytes: result.pending_bytes,
  freshInstall: result.fresh_install,
  last: result,
  ...extra,
})

describe('start-up', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('sends get_config, session, session, then status and check_updates together', async () => {
    const { api, shell, store, sent } = setup()
    const first = deferred()
    const second = deferred()
    const sessions = [first, second]
    api.respond('session', () => sessions.shift()!.promise)

    const stop = store.getState().startUp()
    await settle()
    expect(sent()).toEqual(['get_config', 'session', 'session'])
    expect(store.getState().state.phase).toBe('checking')

    first.resolve({ id: 'oyuncu01' })
    await settle()
    expect(store.getState().session).toEqual({ id: 'oyuncu01' })
    expect(sent()).toEqual(['get_config', 'session', 'session'])

    second.resolve({ id: 'oyuncu01' })
    await settle()
    expect(sent()).toEqual(['get_config', 'session', 'session', 'status', 'check_updates'])
    expect(store.getState()).toMatchObject({ config: sampleConfig, state: { phase: 'ready', serverUp: true } })
    expect(shell.names()).toEqual(['check'])
    expect(api.names()).toContain('onProgress')
    stop()
  })

  it('polls the status every 30 seconds until stopped, then ends the progress subscription', async () => {
    const { api, store, sent } = setup()
    const stop = store.getState().startUp()
    await settle()
    const before = sent().filter((name) => name === 'status').length
    await vi.advanceTimersByTimeAsync(29_999)
    expect(sent().filter((name) => name === 'status').length).toBe(before)
    await vi.advanceTimersByTimeAsync(1)
    await vi.advanceTimersByTimeAsync(30_000)
    expect(sent().filter((name) => name === 'status').length).toBe(before + 2)

    stop()
    await vi.advanceTimersByTimeAsync(90_000)
    expect(sent().filter((name) => name === 'status').length).toBe(before + 2)
    expect(api.names().at(-1)).toBe('unsubscribe')
    expect(api.progressHandler).toBeNull()
  })

  it('dispatches each progress payload, and drops one of the wrong shape', async () => {
    const { api, store } = setup()
    const stop = store.getState().startUp()
    await settle()
    api.progressHandler!([120, 1000, 'Data/Effect.qel'])
    expect(store.getState().state).toMatchObject({
      phase: 'downloading',
      doneBytes: 120,
      totalBytes: 1000,
      current: 'Data/Effect.qel',
    })
    for (const bad of [null, {}, ['120', 1000, 'x'], [1, 2], [1, 2, 3], 'progress']) api.progressHandler!(bad)
    expect(store.getState().state).toMatchObject({ doneBytes: 120, totalBytes: 1000, current: 'Data/Effect.qel' })
    stop()
  })

  it('stamps each progress event with the time it arrives, so names follow at most once a second', async () => {
    const { api, store } = setup()
    const stop = store.getState().startUp()
    await settle()
    const shown: string[] = []
    for (const [waitMs, name] of [
      [0, 'Data/a.qel'],
      [400, 'Data/b.qel'],
      [600, 'Data/c.qel'],
      [1, 'Data/d.qel'],
    ] as const) {
      await vi.advanceTimersByTimeAsync(waitMs)
      api.progressHandler!([shown.length, 1000, name])
      shown.push(store.getState().state.current)
    }
    expect(shown).toEqual(['Data/a.qel', 'Data/a.qel', 'Data/a.qel', 'Data/d.qel'])
    stop()
  })

  it('ends a subscription that arrives after the page went away, and survives failures', async () => {
    const { api, store } = setup()
    const subscribed = deferred<() => void>()
    const ended = vi.fn()
    api.onProgress = () => subscribed.promise
    api.respond('get_config', () => Promise.reject('io')).respond('session', () => Promise.reject(new Error('x')))
    const stop = store.getState().startUp()
    stop()
    subscribed.resolve(ended)
    await settle()
    expect(ended).toHaveBeenCalledOnce()
    expect(store.getState()).toMatchObject({ config: null, session: null })
  })
})

describe('refresh', () => {
  it('on a failure calls status once more, shows the error and keeps the last check', async () => {
    const { api, store, sent } = setup(checkedIn(updateCheck, { serverUp: false }))
    store.setState({ session: { id: 'oyuncu01' } })
    let statusCalls = 0
    api.respond('status', () => ({ server_up: ++statusCalls > 1, game_running: false }))
    api.respond('check_updates', () => Promise.reject('server_unreachable'))
    await store.getState().refresh()
    expect(sent()).toEqual(['status', 'check_updates', 'status'])
    expect(store.getState().state).toMatchObject(
      checkedIn(updateCheck, { phase: 'error', error: 'server_unreachable', serverUp: true }),
    )
  })

  it('takes server down and game stopped when the second status fails too', async () => {
    const { api, store } = setup({ serverUp: true, gameRunning: true })
    api.respond('status', () => Promise.reject('network'))
    await store.getState().refresh()
    expect(store.getState().state).toMatchObject({
      phase: 'error',
      error: 'network',
      serverUp: false,
      gameRunning: false,
    })
  })

  it('drops the answer of the other call that comes after a failure', async () => {
    const { api, store } = setup()
    const check = deferred()
    api.respond('status', () => Promise.reject('network')).respond('check_updates', () => check.promise)
    await store.getState().refresh()
    check.resolve(readyCheck)
    await settle()
    expect(store.getState().state).toMatchObject({ phase: 'error', last: null })
  })

  it.each([
    ['a check result of the wrong shape', () => ({ game_version: '1', pending_files: '3' })],
    ['a null check result', () => null],
    ['a rejection that is not text', () => Promise.reject({ code: 'io' })],
  ])('shows the general error for %s', async (_, answer) => {
    const { api, store } = setup(checkedIn(updateCheck))
    api.respond('check_updates', answer)
    await store.getState().refresh()
    expect(store.getState().state).toMatchObject({ phase: 'error', error: 'unknown', last: updateCheck })
  })

  it('dispatches the status before the check, both with the same game flag', async () => {
    const { api, store } = setup()
    api.respond('status', () => ({ server_up: true, game_running: true }))
    await store.getState().refresh()
    expect(store.getState().state).toMatchObject({
      phase: 'game-running',
      gameRunning: true,
      last: readyCheck,
      version: '2.4.0',
    })
  })
})

describe('pollStatus', () => {
  it('keeps the game flag as it stands after the wait when the status fails', async () => {
    const { api, store } = setup(checkedIn(readyCheck, { phase: 'ready', serverUp: true }))
    const answer = deferred()
    api.respond('status', () => answer.promise)
    const poll = store.getState().pollStatus()
    store.getState().dispatch({ type: 'status', serverUp: true, gameRunning: true })
    answer.reject('network')
    await poll
    expect(store.getState().state).toMatchObject({ serverUp: false, gameRunning: true, phase: 'game-running' })
  })

  it('treats a status of the wrong shape as a failure', async () => {
    const { api, store } = setup(checkedIn(readyCheck, { phase: 'ready', serverUp: true }))
    api.respond('status', () => ({ server_up: 'yes' }))
    await store.getState().pollStatus()
    expect(store.getState().state).toMatchObject({ serverUp: false, gameRunning: false, phase: 'ready' })
  })
})

describe('install', () => {
  it('shows zero progress at once, then re-checks when the install answers', async () => {
    const { api, store, sent } = setup(
      checkedIn(updateCheck, { doneBytes: 400, current: 'Data/old.qel', totalBytes: 9 }),
    )
    const done = deferred()
    api.respond('install', () => done.promise)
    const install = store.getState().install(true)
    expect(store.getState().state).toMatchObject({
      phase: 'downloading',
      doneBytes: 0,
      totalBytes: 5_000_000,
      current: '',
    })
    expect(api.calls.at(-1)).toEqual({ name: 'install', args: { force: true } })
    done.resolve(null)
    await install
    expect(sent()).toEqual(['install', 'session', 'status', 'check_updates'])
    expect(store.getState().state.phase).toBe('ready')
  })

  it.each([
    ['disk_full', 'disk_full'],
    [new TypeError('x'), 'unknown'],
  ])('fails with %o as %s and keeps the progress fields', async (failure, code) => {
    const { api, store, sent } = setup(checkedIn(updateCheck))
    api.respond('install', () => Promise.reject(failure))
    const install = store.getState().install(false)
    store.getState().dispatch({ type: 'progress', done: 300, total: 5_000_000, current: 'Data/a.qel', now: Date.now() })
    await install
    expect(sent()).toEqual(['install'])
    expect(store.getState().state).toMatchObject({
      phase: 'error',
      error: code,
      doneBytes: 300,
      current: 'Data/a.qel',
      last: updateCheck,
    })
  })
})

describe('play', () => {
  it('while signed out sends nothing and opens the account page', async () => {
    const { store, api } = setup(checkedIn(readyCheck, { phase: 'ready' }))
    await store.getState().play()
    expect(api.calls).toEqual([])
    expect(store.getState()).toMatchObject({ page: 'account', authError: 'login_required', state: { phase: 'ready' } })
  })

  it('sends the current language, then asks for the status once', async () => {
    const { api, store, sent } = setup(checkedIn(readyCheck, { phase: 'ready' }))
    store.setState({ session: { id: 'oyuncu01' }, lang: 'en' })
    const answer = deferred()
    api.respond('play', () => answer.promise).respond('status', () => ({ server_up: true, game_running: true }))
    const play = store.getState().play()
    expect(store.getState().state.phase).toBe('launching')
    answer.resolve(null)
    await play
    expect(api.calls).toEqual([
      { name: 'play', args: { language: 'en' } },
      { name: 'status', args: {} },
    ])
    expect(sent()).toEqual(['play', 'status'])
    expect(store.getState().state).toMatchObject({ phase: 'game-running', gameRunning: true })
  })

  it.each(['session_expired', 'login_required'])(
    'refused with %s signs out and returns to what the last check implies',
    async (code) => {
      const { api, store } = setup(checkedIn(updateCheck))
      store.setState({ session: { id: 'oyuncu01' } })
      api.respond('play', () => Promise.reject(code))
      await store.getState().play()
      expect(store.getState()).toMatchObject({
        session: null,
        page: 'account',
        authError: code,
        state: { phase: 'needs-update', error: null },
      })
    },
  )

  it.each([
    ['game_exited', 'game_exited'],
    [{ message: 'boom' }, 'unknown'],
  ])('failing with %o shows the error %s', async (failure, code) => {
    const { api, store } = setup(checkedIn(readyCheck, { phase: 'ready' }))
    store.setState({ session: { id: 'oyuncu01' } })
    api.respond('play', () => Promise.reject(failure))
    await store.getState().play()
    expect(store.getState()).toMatchObject({
      session: { id: 'oyuncu01' },
      page: 'game',
      state: { phase: 'error', error: code, last: readyCheck },
    })
  })
})

describe('sign-in and sign-out', () => {
  it('is busy while the request runs and shows the game page after it', async () => {
    const { api, store } = setup()
    store.setState({ page: 'account', authError: 'bad_credentials' })
    const answer = deferred()
    api.respond('login', () => answer.promise)
    const login = store.getState().login('oyuncu01', 'secret', true, false)
    expect(store.getState()).toMatchObject({ authBusy: true, authError: null })
    expect(api.calls).toEqual([
      { name: 'login', args: { id: 'oyuncu01', password: 'secret', create: true, remember: false } },
    ])
    answer.resolve({ id: 'oyuncu01' })
    await login
    expect(store.getState()).toMatchObject({ authBusy: false, session: { id: 'oyuncu01' }, page: 'game' })
  })

  it.each([
    ['bad_credentials', () => Promise.reject('bad_credentials'), 'bad_credentials'],
    ['a rejection that is not text', () => Promise.reject(new Error('x')), 'unknown'],
    ['an answer without an id', () => ({ name: 'oyuncu01' }), 'unknown'],
    ['a null answer', () => null, 'unknown'],
  ])('shows %s on the account page', async (_, answer, code) => {
    const { api, store } = setup()
    store.setState({ page: 'account' })
    api.respond('login', answer)
    await store.getState().login('oyuncu01', 'secret', false, true)
    expect(store.getState()).toMatchObject({ authBusy: false, authError: code, session: null, page: 'account' })
  })

  it('signs out after the command answers, and keeps the session when it fails', async () => {
    const { api, store } = setup()
    store.setState({ session: { id: 'oyuncu01' }, page: 'account' })
    api.respond('logout', () => Promise.reject('io'))
    await expect(store.getState().logout()).rejects.toBe('io')
    expect(store.getState().session).toEqual({ id: 'oyuncu01' })
    api.respond('logout', () => null)
    await store.getState().logout()
    expect(store.getState()).toMatchObject({ session: null, page: 'account' })
  })

  it('keeps the session when the session command answers something of the wrong shape', async () => {
    const { api, store } = setup()
    store.setState({ session: { id: 'oyuncu01' } })
    api.respond('session', () => ({ id: 7 }))
    await expect(store.getState().loadSession()).rejects.toBeInstanceOf(Error)
    expect(store.getState().session).toEqual({ id: 'oyuncu01' })
  })
})

describe('settings', () => {
  it('finishFirstRun sends set_options then reloads the settings', async () => {
    const { api, store } = setup()
    store.setState({ config: { ...sampleConfig, first_run_done: false } })
    await store.getState().finishFirstRun(true)
    expect(api.calls).toEqual([
      { name: 'set_options', args: { dpiFix: true } },
      { name: 'get_config', args: {} },
    ])
    expect(store.getState().config).toEqual(sampleConfig)
  })

  it.each([
    ['set_options fails', 'set_options', () => Promise.reject('dpi_failed')],
    ['get_config fails', 'get_config', () => Promise.reject('io')],
    ['get_config answers the wrong shape', 'get_config', () => ({ install_dir: 3 })],
  ])('finishFirstRun leaves the dialog when %s', async (_, name, answer) => {
    const { api, store } = setup()
    const before = { ...sampleConfig, first_run_done: false }
    store.setState({ config: before })
    api.respond(name, answer)
    await expect(store.getState().finishFirstRun(true)).rejects.toBeDefined()
    expect(store.getState().config).toBe(before)
    if (name === 'set_options') expect(api.names()).toEqual(['set_options'])
  })

  it('a chosen folder reloads the settings and re-checks', async () => {
    const { api, store, sent } = setup()
    store.setState({ session: { id: 'oyuncu01' } })
    api.respond('pickInstallDir', () => '/mnt/games')
    api.respond('get_config', () => ({ ...sampleConfig, install_dir: '/mnt/games' }))
    await store.getState().changeInstallDir()
    expect(api.names()).toEqual(['pickInstallDir', 'get_config', 'status', 'check_updates'])
    expect(sent()).toEqual(['get_config', 'status', 'check_updates'])
    expect(store.getState().config?.install_dir).toBe('/mnt/games')
  })

  it.each([
    ['a cancelled picker', () => null, ['pickInstallDir']],
    ['a refused folder', () => Promise.reject('game_running'), ['pickInstallDir']],
    ['a failed reload', () => '/mnt/games', ['pickInstallDir', 'get_config']],
  ])('%s ends the change silently', async (_, picked, names) => {
    const { api, store } = setup(checkedIn(readyCheck, { phase: 'ready' }))
    store.setState({ config: sampleConfig })
    api.respond('pickInstallDir', picked).respond('get_config', () => Promise.reject('io'))
    await store.getState().changeInstallDir()
    expect(api.names()).toEqual(names)
    expect(store.getState()).toMatchObject({ config: sampleConfig, state: { phase: 'ready' } })
  })
})

describe('shell facilities', () => {
  it('opens the community link and ignores a failure', async () => {
    const { shell, store } = setup()
    shell.openResult = () => Promise.reject('not allowed')
    await store.getState().openCommunity()
    expect(shell.calls).toEqual([{ name: 'open_url', args: { url: expect.stringMatching(/^https:\/\//) } }])
  })

  it('gives the launcher version, or null when the shell fails or answers no text', async () => {
    const { shell, store } = setup()
    expect(await store.getState().launcherVersion()).toBe('1.3.0')
    shell.version = () => Promise.reject('not found')
    expect(await store.getState().launcherVersion()).toBeNull()
    shell.version = async () => 12 as unknown as string
    expect(await store.getState().launcherVersion()).toBeNull()
  })

  it('minimises and closes through the api without throwing', async () => {
    const { api, store } = setup()
    api.respond('minimize', () => Promise.reject('no window'))
    await store.getState().minimize()
    await store.getState().close()
    expect(api.names()).toEqual(['minimize', 'close'])
  })
})

describe('launcher self-update', () => {
  it('start-up check shows the version found, or nothing when there is none or it fails', async () => {
    const { shell, store } = setup()
    shell.checks = [async () => shell.update('1.4.0')]
    await store.getState().checkLauncherUpdate()
    expect(store.getState().launcherUpdate).toBe('1.4.0')
    shell.checks = [async () => null]
    await store.getState().checkLauncherUpdate()
    expect(store.getState().launcherUpdate).toBeNull()
    store.setState({ launcherUpdate: '1.4.0' })
    shell.checks = [() => Promise.reject('network')]
    await store.getState().checkLauncherUpdate()
    expect(store.getState().launcherUpdate).toBeNull()
  })

  it('installs after a fresh check, then restarts', async () => {
    const { shell, store } = setup()
    store.setState({ launcherUpdate: '1.4.0' })
    shell.checks = [async () => shell.update('1.4.1')]
    const install = store.getState().installLauncherUpdate()
    expect(store.getState().updating).toBe(true)
    await settle()
    expect(shell.calls).toEqual([
      { name: 'check', args: {} },
      { name: 'download_and_install', args: { version: '1.4.1' } },
      { name: 'restart', args: {} },
    ])
    expect(store.getState()).toMatchObject({ updating: true, launcherUpdate: '1.4.0' })
    void install
  })

  it.each([
    ['the check', ['check']],
    ['the download and install', ['check', 'download_and_install']],
    ['the restart', ['check', 'download_and_install', 'restart']],
  ])('a failure of %s re-enables the button and keeps the banner', async (step, names) => {
    const { shell, store } = setup()
    store.setState({ launcherUpdate: '1.4.0' })
    const failing = () => Promise.reject(new Error('signature'))
    shell.checks = [step === 'the check' ? failing : async () => shell.update('1.4.0')]
    if (step === 'the download and install') shell.installResult = failing
    if (step === 'the restart') shell.restartResult = failing
    await store.getState().installLauncherUpdate()
    expect(shell.names()).toEqual(names)
    expect(store.getState()).toMatchObject({ updating: false, launcherUpdate: '1.4.0' })
  })

  it('stays busy when the second check finds no update', async () => {
    const { shell, store } = setup()
    store.setState({ launcherUpdate: '1.4.0' })
    shell.checks = [async () => null]
    await store.getState().installLauncherUpdate()
    expect(shell.names()).toEqual(['check'])
    expect(store.getState()).toMatchObject({ updating: true, launcherUpdate: '1.4.0' })
  })
})
