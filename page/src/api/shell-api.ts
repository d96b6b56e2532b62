// `LauncherApi` inside the shell: each method one command, its answer and rejection unchanged.
// The facility modules other than the core bridge are loaded on first use.
import { invoke } from '../shell/core'
import type { LauncherApi } from './types'

export function createShellApi(): LauncherApi {
  return {
    status: () => invoke('status'),
    checkUpdates: () => invoke('check_updates'),
    install: (force) => invoke('install', { force }),
    play: (language) => invoke('play', { language }),
    getConfig: () => invoke('get_config'),
    setOptions: (dpiFix) => invoke('set_options', { dpiFix }),
    async pickInstallDir() {
      const { open } = await import('../shell/dialog')
      const path = await open({ directory: true, multiple: false })
      if (path === null) return null
      if (typeof path !== 'string') throw new Error('the folder picker answered no folder')
      await invoke('set_install_dir', { path })
      return path
    },
    async onProgress(handler) {
      const { listen } = await import('../shell/event')
      const end = await listen('progress', (event) => handler(event.payload))
      return () => void end().catch(() => {})
    },
    session: () => invoke('session'),
    login: (id, password, create, remember) => invoke('login', { id, password, create, remember }),
    logout: () => invoke('logout'),
    async minimize() {
      const { getCurrentWindow } = await import('../shell/window')
      await getCurrentWindow().minimize()
    },
    async close() {
      const { getCurrentWindow } = await import('../shell/window')
      await getCurrentWindow().close()
    },
  }
}
