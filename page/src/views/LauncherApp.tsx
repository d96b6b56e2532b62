// The page's root: one column that fills the window, with the title bar, the update banner, the
// side bar beside the current page, and the first-run dialog over all of it.
import { useEffect } from 'react'
import { launcherStore, useLauncherStore } from '../store/use-launcher-store'
import { AccountPage } from './AccountPage'
import { FirstRunDialog } from './FirstRunDialog'
import { GamePage } from './GamePage'
import { SettingsPage } from './SettingsPage'
import { SideNav } from './SideNav'
import { TitleBar } from './TitleBar'
import { UpdateBanner } from './UpdateBanner'

export function LauncherApp() {
  const page = useLauncherStore((s) => s.page)
  const firstRun = useLauncherStore((s) => s.config !== null && !s.config.first_run_done)
  const updateKnown = useLauncherStore((s) => s.launcherUpdate !== null)

  useEffect(() => launcherStore.getState().startUp(), [])

  return (
    <div className="stage">
      {/* While the dialog is up nothing under it can be reached, the title bar included. */}
      <div className="contents" inert={firstRun}>
        <TitleBar />
        {updateKnown && <UpdateBanner />}
        <div className="flex min-h-0 flex-1">
          <SideNav />
          {page === 'game' ? <GamePage /> : page === 'account' ? <AccountPage /> : <SettingsPage />}
        </div>
      </div>
      {firstRun && <FirstRunDialog />}
    </div>
  )
}
