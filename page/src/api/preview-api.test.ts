// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createLauncherStore } from '../store/launcher-store'
import { FakeShell } from '../testing/fake-api'
import { createPreviewApi, previewFiles, previewScenarios } from './preview-api'

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('preview answers', () => {
  it.each([
    [null, true, false, 'ready', true],
    ['error', false, false, null, true],
    ['running', true, true, 'ready', true],
    ['firstrun', true, false, 'ready', false],
    ['loggedin', true, false, 'ready', true],
    ['update', true, false, 'update', true],
    ['fresh', true, false, 'fresh', true],
    ['repair', true, false, 'repair', true],
    ['ready', true, false, 'ready', true],
    ['', true, false, 'ready', true],
    ['constructor', true, false, 'ready', true],
  ])('mock=%o', async (mock, serverUp, gameRunning, scenario, firstRunDone) => {
    const api = createPreviewApi(mock)
    await expect(api.status()).resolves.toEqual({ server_up: serverUp, game_running: gameRunning })
    if (scenario === null) await expect(api.checkUpdates()).rejects.toBe('server_unreachable')
    else await expect(api.checkUpdates()).resolves.toEqual(previewScenarios[scenario])
    await expect(api.getConfig()).resolves.toEqual({
      install_dir: 'C:\\Users\\Oyuncu\\AppData\\Local\\Dunmarrow',
      dpi_fix: false,
      first_run_done: firstRunDone,
    })
    await expect(api.session()).resolves.toEqual(mock === 'loggedin' ? { id: 'oyuncu01' } : null)
  })

  it('keeps no game state: options and picker change nothing', async () => {
    const api = createPreviewApi('firstrun')
    await expect(api.setOptions(true)).resolves.toBeNull()
    await expect(api.pickInstallDir()).resolves.toBeNull()
    await expect(api.play('tr')).resolves.toBeNull()
    await expect(api.getConfig()).resolves.toMatchObject({ dpi_fix: false, first_run_done: false })
    await expect(api.minimize()).resolves.toBeUndefined()
    await expect(api.close()).resolves.toBeUndefined()
  })

  it('signs in after half a second, refuses the password "bofrum", and signs out until reload', async () => {
    const api = createPreviewApi('loggedin')
    const refused = api.login('oyuncu02', 'bofrum', false, true)
    const outcome = vi.fn()
    refused.catch(outcome)
    await vi.advanceTimersByTimeAsync(499)
    expect(outcome).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(outcome).toHaveBeenCalledWith('bad_credentials')
    await expect(api.session()).resolves.toEqual({ id: 'oyuncu01' })

    await api.logout()
    await expect(api.session()).resolves.toBeNull()
    const accepted = api.login('oyuncu02', 'anything', true, false)
    await vi.advanceTimersByTimeAsync(500)
    await expect(accepted).resolves.toEqual({ id: 'oyuncu02' })
    await expect(api.session()).resolves.toEqual({ id: 'oyuncu02' })
  })
})

describe('simulateInstall', () => {
  it('reports 51 steps of 90 ms over the five files and ends after about 4.6 s', async () => {
    const api = createPreviewApi(null)
    const handler = vi.fn()
    await api.onProgress(handler)
    const ended = vi.fn()
    void api.install(false).then(ended)
    await vi.advanceTimersByTimeAsync(4589)
    expect(ended).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(ended).toHaveBeenCalledWith(null)

    const payloads = handler.mock.calls.map(([payload]) => payload)
    expect(payloads).toHaveLength(51)
    const total = 1_560_000_000
    payloads.forEach(([done, all], i) => {
      expect(done).toBe((total * 2 * i) / 100)
      expect(all).toBe(total)
    })
    const fileAt = (n: number) => payloads[n / 2][2]
    expect([0, 24, 26, 48, 50, 74, 76, 98, 100].map(fileAt)).toEqual([
      previewFiles[0],
      previewFiles[0],
      previewFiles[1],
      previewFiles[1],
      previewFiles[2],
      previewFiles[2],
      previewFiles[3],
      previewFiles[3],
      previewFiles[4],
    ])
    expect(payloads.filter((p) => p[2] === 'Data/Effect.qel')).toHaveLength(1)
  })

  it.each([
    [null, 1_560_000_000],
    ['ready', 400_000_000],
    ['update', 182_000_000],
    ['repair', 12_381_576],
    ['loggedin', 400_000_000],
  ])('with mock=%o counts up to %d bytes', async (mock, total) => {
    const api = createPreviewApi(mock)
    const handler = vi.fn()
    await api.onProgress(handler)
    const install = api.install(true)
    await vi.advanceTimersByTimeAsync(5000)
    await install
    expect(handler.mock.calls.at(-1)![0]).toEqual([total, total, 'Data/Effect.qel'])
  })

  it('runs to its end without a handler, and the subscription ends', async () => {
    const api = createPreviewApi(null)
    const handler = vi.fn()
    const end = await api.onProgress(handler)
    const install = api.install(false)
    await vi.advanceTimersByTimeAsync(900)
    end()
    await vi.advanceTimersByTimeAsync(4000)
    await expect(install).resolves.toBeNull()
    expect(handler).toHaveBeenCalledTimes(11)
  })
})

describe('the page in preview', () => {
  it.each([
    [null, 'ready', true, false],
    ['running', 'game-running', true, true],
    ['error', 'error', false, false],
    ['update', 'needs-update', true, false],
    ['fresh', 'needs-update', true, false],
    ['repair', 'repair-needed', true, false],
  ])('mock=%o checks to %s', async (mock, phase, serverUp, gameRunning) => {
    const store = createLauncherStore({ api: createPreviewApi(mock), shell: new FakeShell() })
    await store.getState().refresh()
    expect(store.getState().state).toMatchObject({ phase, serverUp, gameRunning })
    if (mock === 'error') expect(store.getState().state.error).toBe('server_unreachable')
  })

  it('an install shows the simulated progress, then re-checks', async () => {
    const store = createLauncherStore({ api: createPreviewApi('update'), shell: new FakeShell() })
    const stop = store.getState().startUp()
    await vi.advanceTimersByTimeAsync(0)
    expect(store.getState().state.phase).toBe('needs-update')
    const install = store.getState().install(false)
    await vi.advanceTimersByTimeAsync(2000)
    expect(store.getState().state).toMatchObject({
      phase: 'downloading',
      totalBytes: 182_000_000,
      current: 'Data/Anim_Mob.qel',
    })
    expect(store.getState().state.doneBytes).toBeGreaterThan(0)
    await vi.advanceTimersByTimeAsync(3000)
    await install
    expect(store.getState().state).toMatchObject({ phase: 'needs-update', doneBytes: 182_000_000 })
    stop()
  })
})
