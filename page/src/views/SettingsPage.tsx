// The settings page: language, theme, the high-DPI option, the install folder and the game
// version with a repair button.
import { FolderOpen, Moon, Sun, Wrench, type LucideIcon } from 'lucide-react'
import type { ReactNode } from 'react'
import type { Theme } from '../store/types'
import { useLauncherStore } from '../store/use-launcher-store'
import type { TextKey } from '../texts/translate'
import { LanguageSwitch } from './LanguageSwitch'
import { SwitchGroup, type Choice } from './SwitchGroup'
import { useText } from './use-text'

const ignore = () => {}

export function SettingsPage() {
  const t = useText()
  const config = useLauncherStore((s) => s.config)
  const version = useLauncherStore((s) => s.state.version)
  const busy = useLauncherStore((s) => s.state.phase === 'downloading' || s.state.gameRunning)
  const finishFirstRun = useLauncherStore((s) => s.finishFirstRun)
  const changeInstallDir = useLauncherStore((s) => s.changeInstallDir)
  const install = useLauncherStore((s) => s.install)
  return (
    <div className="flex-1 overflow-auto p-8">
      <div className="mx-auto w-full max-w-[560px]">
        <h2 className="mb-5 text-xl font-bold text-text">{t('settings.title')}</h2>
        <div className="rounded-2xl border border-line bg-surface px-6">
          <Row id="language" title={t('settings.language')} hint={t('settings.languageHint')}>
            <LanguageSwitch />
          </Row>
          <Row id="theme" title={t('settings.theme')} hint={t('settings.themeHint')}>
            <ThemeSwitch />
          </Row>
          <Row id="dpi" title={t('settings.dpi')} hint={t('settings.dpiHint')}>
            <input
              type="checkbox"
              aria-labelledby="dm-row-dpi"
              className="size-4 shrink-0"
              checked={config?.dpi_fix ?? false}
              onChange={(e) => finishFirstRun(e.target.checked).catch(ignore)}
            />
          </Row>
          <Row
            id="folder"
            title={t('settings.installDir')}
            hint={
              <>
                <span className="block break-all">{config?.install_dir ?? ''}</span>
                {t('settings.installDirHint')}
              </>
            }
          >
            <RowButton icon={FolderOpen} label="settings.change" disabled={busy} onClick={() => changeInstallDir()} />
          </Row>
          <Row id="version" title={t('settings.gameVersion')} hint={version !== '' ? version : t('settings.unknown')}>
            <RowButton icon={Wrench} label="repairFiles" disabled={busy} onClick={() => install(true)} />
          </Row>
        </div>
      </div>
    </div>
  )
}

function Row({ id, title, hint, children }: { id: string; title: string; hint: ReactNode; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-6 border-b border-line py-4 last:border-b-0">
      <div className="min-w-0">
        <div id={`dm-row-${id}`} className="text-sm font-semibold text-text">
          {title}
        </div>
        <div className="text-xs text-muted">{hint}</div>
      </div>
      {children}
    </div>
  )
}

function RowButton({
  icon: Icon,
  label,
  disabled,
  onClick,
}: {
  icon: LucideIcon
  label: TextKey
  disabled: boolean
  onClick: () => void
}) {
  const t = useText()
  return (
    <button
      type="button"
      disabled={disabled}
      className="flex shrink-0 items-center gap-2 rounded-lg border border-line px-3.5 py-2 text-xs font-semibold whitespace-nowrap text-text transition hover:bg-surface-2 disabled:opacity-40"
      onClick={onClick}
    >
      <Icon size={13} />
      {t(label)}
    </button>
  )
}

function ThemeSwitch() {
  const t = useText()
  const current = useLauncherStore((s) => s.theme)
  const setTheme = useLauncherStore((s) => s.setTheme)
  const choices: Choice<Theme>[] = [
    { value: 'dark', label: t('settings.dark'), icon: Moon },
    { value: 'light', label: t('settings.light'), icon: Sun },
  ]
  return <SwitchGroup choices={choices} current={current} pick={setTheme} />
}
