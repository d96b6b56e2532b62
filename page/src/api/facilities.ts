// The shell's own facilities as the store uses them. The opener travels with the main script;
// the app, updater and process modules load on first use.
import { openUrl } from '../shell/opener'
import type { ShellFacilities } from './types'

export function createShellFacilities(host: boolean): ShellFacilities {
  return {
    async launcherVersion() {
      if (!host) return null
      const { getVersion } = await import('../shell/app')
      return getVersion()
    },
    openUrl,
    async checkUpdate() {
      const { check } = await import('../shell/updater')
      return check()
    },
    async restart() {
      const { restart } = await import('../shell/process')
      await restart()
    },
  }
}
