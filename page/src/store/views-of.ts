import type { StoreApi } from 'zustand/vanilla'

// The store as the views see it: they hear of changes once the script that made them has run, so
// a delivery of hundreds of progress events costs each view one look at the store, not one each.
// A view hears the state as it is then, and as it was before the first of those changes.
export function viewsOf<T>(store: StoreApi<T>): StoreApi<T> {
  const listeners = new Set<(state: T, previous: T) => void>()
  let due = false
  let previous = store.getState()
  const notify = () => {
    due = false
    const now = store.getState()
    for (const listener of [...listeners]) listener(now, previous)
  }
  store.subscribe((_, before) => {
    if (due) return
    due = true
    previous = before
    queueMicrotask(notify)
  })
  return {
    ...store,
    subscribe(listener) {
      const heard = (now: T, before: T) => listener(now, before)
      listeners.add(heard)
      return () => void listeners.delete(heard)
    },
  }
}
