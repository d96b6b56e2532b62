// The store's merges are one level deep; one that changes no field (compared with Object.is)
// makes no new record, so that no one is notified of it.
export function changesAnyField<T extends object>(record: T, partial: Partial<T>): boolean {
  for (const key of Object.keys(partial) as Array<keyof T>) {
    if (!Object.is(partial[key], record[key])) return true
  }
  return false
}
