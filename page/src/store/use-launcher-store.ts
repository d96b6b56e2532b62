// The page's store instance, and the hook through which each view selects what it reads.
import { useStore } from 'zustand'
import { launcherApi, shellFacilities } from '../api/launcher-api'
import { createLauncherStore, type LauncherStore } from './launcher-store'

export const launcherStore = createLauncherStore({ api: launcherApi, shell: shellFacilities })

export function useLauncherStore<T>(selector: (store: LauncherStore) => T): T {
  return useStore(launcherStore, selector)
}
