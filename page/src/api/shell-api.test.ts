// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge } from '../testing/fake-bridge'
import { createShellFacilities } from './facilities'
import { createShellApi } from './shell-api'

let bridge: FakeBridge
beforeEach(() => {
  bridge = new FakeBridge().install()
})
afterEach(() => {
  FakeBridge.remove()
})

describe('LauncherApi inside the shell', () => {
  it('sends each command with exactly its argument object', async () => {
    const api = createShellApi()
    await api.status()
    await api.checkUpdates()
    await api.install(true)
    await api.play('tr')
    await api.getConfig()
    await api.setOptions(false)
    await api.session()
    await api.login('oyuncu01', 'p@ss word', false, true)
    await api.logout()
    await api.minimize()
    await api.close()
    expect(bridge.calls).toEqual([
      { name: 'status', args: {} },
      { name: 'check_updates', args: {} },
      { name: 'install', args: { force: true } },
      { name: 'play', args: { language: 'tr' } },
      { name: 'get_config', args: {} },
      { name: 'set_options', args: { dpiFix: false } },
      { name: 'session', args: {} },
      { name: 'login', args: { id: 'oyuncu01', password: 'p@ss word', create: false, remember: true } },
      { name: 'logout', args: {} },
      { name: 'plugin:window|minimize', args: { label: 'main' } },
      { name: 'plugin:window|close', args: { label: 'main' } },
    ])
  })

  it('passes answers and rejections through unchanged', async () => {
    const api = createShellApi()
    const answer = { game_version: '1', extra: [1] }
    bridge.respond('check_updates', () => answer)
    bridge.respond('install', () => Promise.reject('disk_full'))
    bridge.respond('login', () => Promise.reject('invalid args `id` for command `login`: missing'))
    bridge.respond('plugin:window|close', () => Promise.reject('Command plugin:window|close not allowed by ACL'))
    await expect(api.checkUpdates()).resolves.toBe(answer)
    await expect(api.install(false)).rejects.toBe('disk_full')
    await expect(api.login('a', 'b', false, false)).rejects.toBe('invalid args `id` for command `login`: missing')
    await expect(api.close()).rejects.toBe('Command plugin:window|close not allowed by ACL')
  })

  it('picks a folder, then sets it as the install folder', async () => {
    const api = createShellApi()
    bridge.respond('plugin:dialog|open', () => '/mnt/games')
    await expect(api.pickInstallDir()).resolves.toBe('/mnt/games')
    expect(bridge.calls).toEqual([
      { name: 'plugin:dialog|open', args: { options: { directory: true, multiple: false } } },
      { name: 'set_install_dir', args: { path: '/mnt/games' } },
    ])
  })

  it.each([
    ['a cancelled picker', () => null, null],
    ['a picker answering a list', () => ['/a', '/b'], 'reject'],
    ['a picker answering a number', () => 3, 'reject'],
  ])('sends no set_install_dir after %s', async (_, picked, outcome) => {
    const api = createShellApi()
    bridge.respond('plugin:dialog|open', picked)
    if (outcome === null) await expect(api.pickInstallDir()).resolves.toBeNull()
    else await expect(api.pickInstallDir()).rejects.toBeInstanceOf(Error)
    expect(bridge.calls.map((c) => c.name)).toEqual(['plugin:dialog|open'])
  })

  it('rejects with the refusal of set_install_dir', async () => {
    const api = createShellApi()
    bridge
      .respond('plugin:dialog|open', () => 'C:\\Games')
      .respond('set_install_dir', () => Promise.reject('game_running'))
    await expect(api.pickInstallDir()).rejects.toBe('game_running')
  })

  it('subscribes to progress from any source and hands each payload on until unsubscribed', async () => {
    const api = createShellApi()
    bridge.respond('plugin:event|listen', () => 17)
    const handler = vi.fn()
    const end = await api.onProgress(handler)
    const [listen] = bridge.calls
    expect(listen).toEqual({
      name: 'plugin:event|listen',
      args: { event: 'progress', target: { kind: 'Any' }, handler: expect.any(Number) },
    })
    const callback = listen.args.handler as number
    bridge.runCallback(callback, { event: 'progress', id: 17, payload: [10, 20, 'Data/a.qel'] })
    expect(handler).toHaveBeenCalledWith([10, 20, 'Data/a.qel'])

    end()
    await vi.waitFor(() => expect(bridge.calls).toHaveLength(2))
    expect(bridge.calls[1]).toEqual({ name: 'plugin:event|unlisten', args: { event: 'progress', eventId: 17 } })
    expect(bridge.callbacks.has(callback)).toBe(false)
  })

  it('forgets the callback when the subscription is refused', async () => {
    const api = createShellApi()
    bridge.respond('plugin:event|listen', () => Promise.reject('Command plugin:event|listen not allowed by ACL'))
    await expect(api.onProgress(() => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL')
    expect(bridge.callbacks.size).toBe(0)
  })
})

describe('shell facilities', () => {
  it('ask for the version, open a link and restart with exactly their arguments', async () => {
    const shell = createShellFacilities(true)
    bridge.respond('plugin:app|version', () => '1.3.0')
    await expect(shell.launcherVersion()).resolves.toBe('1.3.0')
    await shell.openUrl('https://discord.gg/example')
    await shell.restart()
    expect(bridge.calls).toEqual([
      { name: 'plugin:app|version', args: {} },
      { name: 'plugin:opener|open_url', args: { url: 'https://discord.gg/example' } },
      { name: 'plugin:process|restart', args: {} },
    ])
  })

  it('outside the shell give no version without asking', async () => {
    await expect(createShellFacilities(false).launcherVersion()).resolves.toBeNull()
    expect(bridge.calls).toEqual([])
  })

  it('check for an update and install it through a channel without a handler', async () => {
    const shell = createShellFacilities(true)
    bridge.respond('plugin:updater|check', () => ({
      rid: 4,
      version: '1.4.0',
      currentVersion: '1.3.0',
      date: null,
      body: '',
    }))
    const update = await shell.checkUpdate()
    expect(update?.version).toBe('1.4.0')
    await update!.downloadAndInstall()
    expect(bridge.calls[0]).toEqual({ name: 'plugin:updater|check', args: {} })
    const install = bridge.calls[1]
    expect(install).toEqual({
      name: 'plugin:updater|download_and_install',
      args: { rid: 4, onEvent: expect.stringMatching(/^__DM_CHANNEL__:\d+$/) },
    })
    expect(bridge.callbacks.size).toBe(0)
  })

  it.each([
    ['null', () => null, null],
    ['a record without a resource id', () => ({ version: '1.4.0' }), 'reject'],
    ['a record without a version', () => ({ rid: 1 }), 'reject'],
    ['a text', () => '1.4.0', 'reject'],
  ])('read an updater answer of %s', async (_, answer, outcome) => {
    bridge.respond('plugin:updater|check', answer)
    const check = createShellFacilities(true).checkUpdate()
    if (outcome === null) await expect(check).resolves.toBeNull()
    else await expect(check).rejects.toBeInstanceOf(Error)
  })

  it('release the channel when the install fails', async () => {
    bridge.respond('plugin:updater|check', () => ({ rid: 4, version: '1.4.0' }))
    bridge.respond('plugin:updater|download_and_install', () => Promise.reject('signature verification failed'))
    const update = await createShellFacilities(true).checkUpdate()
    await expect(update!.downloadAndInstall()).rejects.toBe('signature verification failed')
    expect(bridge.callbacks.size).toBe(0)
  })
})

describe('without the shell', () => {
  it('every call rejects with a text', async () => {
    FakeBridge.remove()
    await expect(createShellApi().status()).rejects.toEqual(expect.any(String))
    await expect(createShellFacilities(false).checkUpdate()).rejects.toEqual(expect.any(String))
  })
})
