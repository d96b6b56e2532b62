// The welcome dialog over the whole window until the first run has been answered: the language
// and the high-DPI option.
import { useState } from 'react'
import { useLauncherStore } from '../store/use-launcher-store'
import { LanguageSwitch } from './LanguageSwitch'
import { useText } from './use-text'

export function FirstRunDialog() {
  const t = useText()
  const finishFirstRun = useLauncherStore((s) => s.finishFirstRun)
  const [dpiFix, setDpiFix] = useState(true)
  return (
    <div className="absolute inset-0 z-10 flex items-center justify-center bg-black/60 backdrop-blur-sm">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="dm-first-run"
        className="w-[420px] rounded-2xl border border-line bg-surface p-7 shadow-2xl"
      >
        <div className="mb-4 flex items-center justify-between">
          <h2 id="dm-first-run" className="text-xl font-bold text-text">
            {t('firstRun.title')}
          </h2>
          <LanguageSwitch />
        </div>
        <p className="mb-5 text-sm leading-relaxed text-muted">{t('firstRun.body')}</p>
        <label className="mb-6 flex items-center gap-3 text-sm text-text">
          <input
            type="checkbox"
            className="size-4 shrink-0"
            checked={dpiFix}
            onChange={(e) => setDpiFix(e.target.checked)}
          />
          {t('firstRun.dpi')}
        </label>
        <button
          type="button"
          className="w-full rounded-xl bg-accent py-3 text-base font-black tracking-wide text-accent-ink transition hover:brightness-110"
          onClick={() => finishFirstRun(dpiFix).catch(() => {})}
        >
          {t('firstRun.continue')}
        </button>
      </div>
    </div>
  )
}
