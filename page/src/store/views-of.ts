import type { StoreApi } from 'zustand/vanilla'

// The store as the views see it: they hear of changes once the script that made them has run, so
// a delivery of hundreds of progress events costs each view one look at the store, not one each.
export function viewsOf<T>(store: StoreApi<T>): StoreApi<T> {
  const listeners = new Set<() => void>()
  let due = false
  const notify = () => {
    due = false
    for (const listener of [...listeners]) listener()
  }
  store.subscribe(() => {
    if (due) return
    due = true
    queueMicrotask(notify)
  })
  return {
    ...store,
    subscribe(listener) {
      const heard = () => listener(store.getState(), store.getState())
      listeners.add(heard)
      return () => void listeners.delete(heard)
    },
  }
}
