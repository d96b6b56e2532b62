// The window's own title bar: a drag handle with the emblem, the name and the launcher version,
// and the minimise and close buttons.
import { Minus, X } from 'lucide-react'
import { useEffect, useState } from 'react'
import { launcherStore } from '../store/use-launcher-store'
import { Emblem } from './Emblem'
import { useText } from './use-text'

const windowButton = 'flex h-11 w-12 items-center justify-center text-muted transition'

export function TitleBar() {
  const t = useText()
  const [version, setVersion] = useState<string | null>(null)

  useEffect(() => {
    let live = true
    launcherStore
      .getState()
      .launcherVersion()
      .then((v) => live && setVersion(v))
    return () => {
      live = false
    }
  }, [])

  // The shell drags only for presses on a marked element itself, so the product name is a bare
  // text node of the left group, while the emblem and the version label are not handles.
  return (
    <header
      data-dm-drag-region="true"
      className="flex h-11 shrink-0 items-center justify-between border-b border-line pl-4"
    >
      <div data-dm-drag-region="true" className="flex items-center gap-2.5 text-sm font-semibold text-text">
        <Emblem style={{ width: 20, height: 20 }} />
        Dunmarrow
        {version && <span className="text-xs font-normal text-muted">v{version}</span>}
      </div>
      <div className="flex">
        <button
          type="button"
          aria-label={t('window.minimize')}
          className={`${windowButton} hover:bg-surface-2 hover:text-text`}
          onClick={() => launcherStore.getState().minimize()}
        >
          <Minus size={16} />
        </button>
        <button
          type="button"
          aria-label={t('window.close')}
          className={`${windowButton} hover:bg-danger hover:text-white`}
          onClick={() => launcherStore.getState().close()}
        >
          <X size={16} />
        </button>
      </div>
    </header>
  )
}
