// The language choice of the settings page and the first-run dialog.
import { useLauncherStore } from '../store/use-launcher-store'
import type { Lang } from '../texts/translate'
import { SwitchGroup, type Choice } from './SwitchGroup'

// The language names are the same in both languages.
const languages: Choice<Lang>[] = [
  { value: 'tr', label: 'Türkçe' },
  { value: 'en', label: 'English' },
]

export function LanguageSwitch() {
  const current = useLauncherStore((s) => s.lang)
  const setLang = useLauncherStore((s) => s.setLang)
  return <SwitchGroup choices={languages} current={current} pick={setLang} />
}
