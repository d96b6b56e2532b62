// The two-button language choice of the settings page and the first-run dialog.
import { useLauncherStore } from '../store/use-launcher-store'
import type { Lang } from '../texts/translate'

// The language names are the same in both languages.
const languages: { lang: Lang; name: string }[] = [
  { lang: 'tr', name: 'Türkçe' },
  { lang: 'en', name: 'English' },
]

export function LanguageSwitch() {
  const current = useLauncherStore((s) => s.lang)
  const setLang = useLauncherStore((s) => s.setLang)
  return (
    <div className="flex shrink-0 rounded-lg border border-line p-0.5">
      {languages.map(({ lang, name }) => (
        <button
          key={lang}
          type="button"
          aria-pressed={lang === current}
          className={`rounded-md px-3 py-1.5 text-xs font-semibold transition ${
            lang === current ? 'bg-accent text-accent-ink' : 'text-muted hover:text-text'
          }`}
          onClick={() => setLang(lang)}
        >
          {name}
        </button>
      ))}
    </div>
  )
}
