// The game page: the hero on the left, and the card from which the game is installed, updated,
// repaired and started.
import { Download, Play, RefreshCw, User, Wrench, type LucideIcon } from 'lucide-react'
import { actionFor, type ActionKind, type GameState } from '../store/game'
import { errorKey, formatBytes, progressPercent } from '../store/helpers'
import { launcherStore, useLauncherFields, useLauncherStore } from '../store/use-launcher-store'
import { Emblem } from './Emblem'
import { useGrowUpward } from './use-grow-upward'
import { useText, type Text } from './use-text'

export function GamePage() {
  const t = useText()
  const { box, part } = useGrowUpward<HTMLElement, HTMLDivElement>()
  return (
    <div className="relative flex flex-1 items-center gap-10 overflow-hidden px-12 py-8">
      <div className="pointer-events-none absolute -top-10 -right-24 opacity-[0.045]">
        <Emblem grey style={{ width: 520, height: 520 }} />
      </div>
      <section className="relative flex-1">
        <Emblem style={{ width: 64, height: 64, marginBottom: 24 }} />
        <p className="mb-2 text-xs font-bold tracking-[0.35em] text-accent uppercase">{t('hero.tagline')}</p>
        <h1 className="text-[76px] leading-[0.92] font-black tracking-tight text-text">
          Dun
          <br />
          <span className="text-brand">marrow</span>
        </h1>
        <p className="mt-5 max-w-sm text-[15px] leading-relaxed text-muted">{t('hero.copy')}</p>
      </section>
      <aside ref={box} className="relative w-[340px] shrink-0">
        <div className="rounded-2xl border border-line bg-surface p-5 shadow-xl">
          <AccountButton />
          <InfoRow />
          <div ref={part} className="flex flex-col">
            <DownloadPanel />
            <ErrorBox />
          </div>
          <MainButton />
          <RepairLink />
        </div>
      </aside>
    </div>
  )
}

function AccountButton() {
  const t = useText()
  const id = useLauncherStore((s) => s.session?.id ?? null)
  const setPage = useLauncherStore((s) => s.setPage)
  return (
    <button
      type="button"
      className="mb-4 flex w-full items-center gap-3 rounded-xl border border-line bg-surface-2/60 px-3 py-2.5 text-left transition hover:border-accent/60"
      onClick={() => setPage('account')}
    >
      <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-surface-2 text-muted">
        <User size={16} />
      </span>
      <span className="flex min-w-0 flex-col">
        <span className="truncate text-sm font-semibold text-text">{id ?? t('session.none')}</span>
        <span className="text-xs text-muted">
          {t(id !== null ? 'card.account.hintManage' : 'card.account.hintNone')}
        </span>
      </span>
    </button>
  )
}

type LineFields = Pick<GameState, 'phase' | 'pendingFiles' | 'pendingBytes'>

export function statusLine(state: LineFields, t: Text): string {
  if (state.phase === 'needs-update' && state.pendingBytes > 0)
    return t('line.update', { files: state.pendingFiles, size: formatBytes(state.pendingBytes) })
  if (state.phase === 'repair-needed') return t('line.repair')
  if (state.phase === 'ready') return t('line.ready')
  if (state.phase === 'game-running') return t('line.running')
  if (state.phase === 'checking') return t('line.checking')
  return ' '
}

export function InfoRow() {
  const t = useText()
  const state = useLauncherFields(({ state: { phase, pendingFiles, pendingBytes, version } }) => ({
    phase,
    pendingFiles,
    pendingBytes,
    version,
  }))
  return (
    <div className="mb-3 flex items-center justify-between text-xs text-muted">
      {/* whitespace-pre keeps the blank line's single space, and with it the row's height */}
      <span className="whitespace-pre-wrap">{statusLine(state, t)}</span>
      {state.version !== '' && <span>{t('version', { v: state.version })}</span>}
    </div>
  )
}

export function DownloadPanel() {
  const { phase, done, total, current } = useLauncherFields(({ state }) => ({
    phase: state.phase,
    done: state.doneBytes,
    total: state.totalBytes,
    current: state.current,
  }))
  if (phase !== 'downloading') return null
  const percent = progressPercent(done, total)
  return (
    <div data-testid="download" className="mb-4">
      <div className="mb-1.5 flex justify-between text-xs text-muted">
        <span>{percent}%</span>
        <span>
          {formatBytes(done)} / {formatBytes(total)}
        </span>
      </div>
      <div className="h-2 overflow-hidden rounded-full bg-surface-2">
        <div
          className="bar-fill h-full rounded-full transition-[width] duration-200 ease-in-out"
          style={{ width: `${percent}%` }}
        />
      </div>
      <div className="mt-1.5 truncate text-[11px] text-muted/80">{current}</div>
    </div>
  )
}

function ErrorBox() {
  const t = useText()
  const { phase, error } = useLauncherFields(({ state }) => ({ phase: state.phase, error: state.error }))
  if (phase !== 'error' || !error) return null
  return (
    <div role="alert" className="mb-4 rounded-lg border border-danger/40 bg-danger/10 px-3 py-2 text-xs text-text">
      {t(errorKey(error))}
    </div>
  )
}

const mainIcons: Record<ActionKind, LucideIcon> = {
  play: Play,
  update: Download,
  repair: Wrench,
  retry: RefreshCw,
  none: RefreshCw,
}

function pressMain(kind: ActionKind) {
  const store = launcherStore.getState()
  if (kind === 'play') store.play()
  else if (kind === 'update') store.install(false)
  else if (kind === 'repair') store.install(true)
  else if (kind === 'retry') store.refresh()
}

export function MainButton() {
  const t = useText()
  const action = useLauncherFields((s) => actionFor(s.state))
  const Icon = mainIcons[action.kind]
  return (
    <button
      type="button"
      disabled={!action.enabled}
      className="flex w-full items-center justify-center gap-2.5 rounded-xl bg-accent py-3.5 text-lg font-black tracking-wide text-accent-ink transition hover:brightness-110 active:scale-[0.99] disabled:bg-surface-2 disabled:text-muted"
      onClick={() => pressMain(action.kind)}
    >
      <Icon size={19} />
      {t(action.labelKey)}
    </button>
  )
}

function RepairLink() {
  const t = useText()
  const blocked = useLauncherStore(
    (s) => s.state.phase === 'downloading' || s.state.phase === 'launching' || s.state.gameRunning,
  )
  const install = useLauncherStore((s) => s.install)
  return (
    <button
      type="button"
      disabled={blocked}
      className="mt-3 flex w-full items-center justify-center gap-2 text-xs text-muted transition hover:text-text disabled:opacity-40"
      onClick={() => install(true)}
    >
      <Wrench size={13} />
      {t('repairFiles')}
    </button>
  )
}
