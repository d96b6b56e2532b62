// The store's asynchronous actions: every flow that reaches the native side. Each one reads the
// store again after every wait, since a status poll or another flow may have run meanwhile.
import type { StoreApi } from 'zustand/vanilla'
import type { LauncherActions, LauncherState, LauncherStore, StoreDeps } from './types'
import { errorCode } from './helpers'
import { communityUrl } from './page-settings'
import { ensure, isConfig, isDownloadProgress, isServerStatus, isSession, isUpdateInfo } from './shapes'

type Get = StoreApi<LauncherStore>['getState']
type Set = (partial: Partial<LauncherState>) => void

type Flows = Omit<LauncherActions, 'dispatch' | 'setPage' | 'setTheme' | 'setLang'>

const ignore = () => {}

export const statusPollMs = 30_000

export function createFlows({ api, shell }: StoreDeps, get: Get, set: Set): Flows {
  const dispatch: LauncherActions['dispatch'] = (action) => get().dispatch(action)
  const status = async () => ensure(await api.status(), isServerStatus, 'status')

  const flows: Flows = {
    async refresh() {
      dispatch({ type: 'checking' })
      if (get().session === null) await flows.loadSession().catch(ignore)
      try {
        const checks = Promise.all([status(), api.checkUpdates().then((r) => ensure(r, isUpdateInfo, 'check_updates'))])
        const [server, result] = await checks
        dispatch({ type: 'status', serverUp: server.server_up, gameRunning: server.game_running })
        dispatch({ type: 'checked', result, gameRunning: server.game_running })
      } catch (failure) {
        const server = await status().catch(() => ({ server_up: false, game_running: false }))
        dispatch({ type: 'status', serverUp: server.server_up, gameRunning: server.game_running })
        dispatch({ type: 'failed', message: errorCode(failure) })
      }
    },

    async pollStatus() {
      try {
        const server = await status()
        dispatch({ type: 'status', serverUp: server.server_up, gameRunning: server.game_running })
      } catch {
        dispatch({ type: 'status', serverUp: false, gameRunning: get().state.gameRunning })
      }
    },

    async install(force) {
      dispatch({ type: 'progress', done: 0, total: get().state.pendingBytes, current: '', now: Date.now() })
      try {
        await api.install(force)
      } catch (failure) {
        dispatch({ type: 'failed', message: errorCode(failure) })
        return
      }
      await flows.refresh()
    },

    async play() {
      if (get().session === null) {
        set({ page: 'account', authError: 'login_required' })
        return
      }
      dispatch({ type: 'launching' })
      try {
        await api.play(get().lang)
      } catch (failure) {
        const code = errorCode(failure)
        if (code === 'login_required' || code === 'session_expired') {
          dispatch({ type: 'launched' })
          set({ session: null, page: 'account', authError: code })
        } else {
          dispatch({ type: 'failed', message: code })
        }
        return
      }
      await flows.pollStatus()
      dispatch({ type: 'launched' })
    },

    async login(id, password, create, remember) {
      set({ authBusy: true, authError: null })
      try {
        const session = ensure(await api.login(id, password, create, remember), isSession, 'login')
        set({ session: { id: session.id }, authBusy: false, page: 'game' })
      } catch (failure) {
        set({ authBusy: false, authError: errorCode(failure) })
      }
    },

    async logout() {
      await api.logout()
      set({ session: null })
    },

    async loadConfig() {
      const config = ensure(await api.getConfig(), isConfig, 'get_config')
      set({ config })
    },

    async finishFirstRun(dpiFix) {
      await api.setOptions(dpiFix)
      await flows.loadConfig()
    },

    async loadSession() {
      const answer = await api.session()
      set({ session: answer === null ? null : { id: ensure(answer, isSession, 'session').id } })
    },

    async checkLauncherUpdate() {
      try {
        const update = await shell.checkUpdate()
        set({ launcherUpdate: update ? update.version : null })
      } catch {
        set({ launcherUpdate: null })
      }
    },

    async installLauncherUpdate() {
      set({ updating: true })
      try {
        // A fresh check: the record found at start-up may be stale.
        const update = await shell.checkUpdate()
        if (update === null) return
        await update.downloadAndInstall()
        await shell.restart()
      } catch {
        set({ updating: false })
      }
    },

    startUp() {
      flows.loadConfig().catch(ignore)
      flows.loadSession().catch(ignore)
      void flows.refresh()
      void flows.checkLauncherUpdate()
      const timer = setInterval(() => void flows.pollStatus(), statusPollMs)
      let stopped = false
      let unsubscribe: (() => void) | null = null
      const subscribe = async () =>
        api.onProgress((payload) => {
          if (!isDownloadProgress(payload)) return
          const [done, total, current] = payload
          dispatch({ type: 'progress', done, total, current, now: Date.now() })
        })
      subscribe().then((end) => {
        // A subscription made after the page went away is ended at once.
        if (stopped) end()
        else unsubscribe = end
      }, ignore)
      return () => {
        stopped = true
        clearInterval(timer)
        unsubscribe?.()
      }
    },

    async changeInstallDir() {
      try {
        const path = await api.pickInstallDir()
        if (path === null) return
        await flows.loadConfig()
      } catch {
        return
      }
      await flows.refresh()
    },

    async openCommunity() {
      await shell.openUrl(communityUrl).catch(ignore)
    },

    async minimize() {
      await api.minimize().catch(ignore)
    },

    async close() {
      await api.close().catch(ignore)
    },

    async launcherVersion() {
      try {
        const version = await shell.launcherVersion()
        return typeof version === 'string' ? version : null
      } catch {
        return null
      }
    },
  }
  return flows
}
