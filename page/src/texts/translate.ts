// The text lookup of every view: a key of the two tables, with its {name} placeholders filled.
import { en } from './en'
import { tr, type TextKey } from './tr'

export type { TextKey }
export type Lang = 'tr' | 'en'
export type TextValues = Record<string, string | number | null | undefined>

export const texts: Record<Lang, Record<TextKey, string>> = { tr, en }

const placeholder = /\{(\w+)\}/g

export function translate(lang: Lang, key: TextKey, values?: TextValues): string {
  const text = texts[lang][key]
  if (values === undefined) return text
  return text.replace(placeholder, (whole, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined
    return value === undefined || value === null ? whole : String(value)
  })
}

export function hasTextKey(key: string): key is TextKey {
  return Object.hasOwn(tr, key)
}
