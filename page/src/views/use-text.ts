// The text lookup bound to the interface language, so every view that shows text redraws when
// the language changes.
import { useCallback } from 'react'
import { useLauncherStore } from '../store/use-launcher-store'
import { translate, type TextKey, type TextValues } from '../texts/translate'

export type Text = (key: TextKey, values?: TextValues) => string

export function useText(): Text {
  const lang = useLauncherStore((s) => s.lang)
  return useCallback((key, values) => translate(lang, key, values), [lang])
}
