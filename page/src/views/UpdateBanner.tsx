// The launcher-update banner under the title bar, while an update of the launcher is known.
import { useLauncherStore } from '../store/use-launcher-store'
import { useText } from './use-text'

export function UpdateBanner() {
  const t = useText()
  const version = useLauncherStore((s) => s.launcherUpdate)
  const updating = useLauncherStore((s) => s.updating)
  const installLauncherUpdate = useLauncherStore((s) => s.installLauncherUpdate)
  return (
    <div className="flex items-center justify-between gap-3 border-b border-accent/40 bg-accent/10 px-4 py-2 text-sm">
      <span className="font-semibold text-text">{t('update.available', { v: version })}</span>
      <button
        type="button"
        disabled={updating}
        className="rounded-lg bg-accent px-3 py-1 text-xs font-black text-accent-ink hover:brightness-110 disabled:opacity-60"
        onClick={() => installLauncherUpdate()}
      >
        {t(updating ? 'update.installing' : 'update.install')}
      </button>
    </div>
  )
}
