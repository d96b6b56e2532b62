// The page's store instance, and the hooks through which each view selects what it reads.
import { useStore } from 'zustand'
import { useShallow } from 'zustand/react/shallow'
import { launcherApi, shellFacilities } from '../api/launcher-api'
import { createLauncherStore, markDocument } from './launcher-store'
import type { LauncherStore } from './types'
import { viewsOf } from './views-of'

export const launcherStore = createLauncherStore({ api: launcherApi, shell: shellFacilities })
// From before the first frame, so the page never shows in the wrong theme or language.
markDocument(launcherStore)

const viewStore = viewsOf(launcherStore)

export function useLauncherStore<T>(selector: (store: LauncherStore) => T): T {
  return useStore(viewStore, selector)
}

// For a view that reads several fields: it re-renders only when one of the selected values
// changes, compared one level deep.
export function useLauncherFields<T extends object>(selector: (store: LauncherStore) => T): T {
  return useStore(viewStore, useShallow(selector))
}
