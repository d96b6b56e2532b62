// The page's local storage: a read that fails yields nothing, a write that fails is forgotten.

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value)
  } catch {
    // Storage full, disabled or missing: the choice lasts until the page reloads.
  }
}
