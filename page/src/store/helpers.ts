// Small pure helpers that the store and the views share.
import { hasTextKey, type Lang, type TextKey } from '../texts/translate'

// A failed native call rejects with its error text; anything else is a failure of its own.
export function errorCode(value: unknown): string {
  return typeof value === 'string' ? value : 'unknown'
}

export function errorKey(code: string): TextKey {
  const key = `error.${code}`
  return code !== '' && hasTextKey(key) ? key : 'error.unknown'
}

// Decimal units, rounded half up in whole steps of the unit shown (999,999 is "1000 KB").
export function formatBytes(count: number): string {
  if (count >= 1e9) {
    const hundredths = Math.floor((count + 5e6) / 1e7)
    return `${Math.floor(hundredths / 100)}.${String(hundredths % 100).padStart(2, '0')} GB`
  }
  if (count >= 1e6) return `${Math.floor((count + 5e5) / 1e6)} MB`
  if (count >= 1e3) return `${Math.floor((count + 500) / 1e3)} KB`
  return `${count} B`
}

export function progressPercent(doneBytes: number, totalBytes: number): number {
  if (!(totalBytes > 0)) return 0
  const percent = Math.round((doneBytes * 100) / totalBytes)
  return Math.min(100, Math.max(0, percent))
}

export function detectLanguage(tag: string | null | undefined): Lang {
  return tag && tag.toLowerCase().startsWith('tr') ? 'tr' : 'en'
}
