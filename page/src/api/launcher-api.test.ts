// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge } from '../testing/fake-bridge'

afterEach(() => {
  FakeBridge.remove()
  window.history.replaceState(null, '', '/')
  vi.resetModules()
})

describe('launcherApi', () => {
  it('talks to the shell when its object is present at load', async () => {
    const bridge = new FakeBridge().install().respond('status', () => ({ server_up: false, game_running: true }))
    window.history.replaceState(null, '', '/?mock=running')
    const { launcherApi } = await import('./launcher-api')
    await expect(launcherApi.status()).resolves.toEqual({ server_up: false, game_running: true })
    expect(bridge.calls).toEqual([{ name: 'status', args: {} }])
  })

  it('runs the preview named by the "mock" parameter otherwise', async () => {
    window.history.replaceState(null, '', '/?mock=running')
    const { launcherApi, shellFacilities } = await import('./launcher-api')
    await expect(launcherApi.status()).resolves.toEqual({ server_up: true, game_running: true })
    await expect(shellFacilities.launcherVersion()).resolves.toBeNull()
    // A shell object that appears later does not switch the page over.
    const bridge = new FakeBridge().install()
    await launcherApi.status()
    expect(bridge.calls).toEqual([])
  })
})
