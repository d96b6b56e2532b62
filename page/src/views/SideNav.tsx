// The side bar: the three page buttons, the community button, and the account and server box.
import { Gamepad2, Settings, User, type LucideIcon } from 'lucide-react'
import type { Page } from '../store/types'
import { useLauncherStore } from '../store/use-launcher-store'
import type { TextKey } from '../texts/translate'
import { CommunityIcon } from './CommunityIcon'
import { useText } from './use-text'

const pages: { page: Page; icon: LucideIcon; label: TextKey }[] = [
  { page: 'game', icon: Gamepad2, label: 'nav.game' },
  { page: 'account', icon: User, label: 'nav.account' },
  { page: 'settings', icon: Settings, label: 'nav.settings' },
]

export function SideNav() {
  const t = useText()
  return (
    <nav className="flex w-56 shrink-0 flex-col border-r border-line bg-surface/60 px-3 pt-4 pb-3">
      <div className="px-3 pb-2 text-[11px] font-semibold tracking-[0.18em] text-muted uppercase">{t('nav.menu')}</div>
      <PageButtons />
      <div className="mt-auto flex flex-col gap-2 border-t border-line pt-3">
        <CommunityButton />
        <AccountBox />
      </div>
    </nav>
  )
}

function PageButtons() {
  const t = useText()
  const current = useLauncherStore((s) => s.page)
  const setPage = useLauncherStore((s) => s.setPage)
  return (
    <div className="flex flex-col gap-0.5">
      {pages.map(({ page, icon: Icon, label }) => {
        const chosen = page === current
        return (
          <button
            key={page}
            type="button"
            aria-current={chosen ? 'page' : undefined}
            className={`group flex h-11 items-center gap-3 rounded-xl px-2 text-left text-sm font-semibold transition-colors ${
              chosen ? 'bg-accent/15 text-text ring-1 ring-accent/35' : 'text-muted hover:bg-surface-2 hover:text-text'
            }`}
            onClick={() => setPage(page)}
          >
            <span
              className={`flex size-7 shrink-0 items-center justify-center rounded-lg transition-colors ${
                chosen ? 'bg-accent text-accent-ink' : 'bg-surface-2 text-muted group-hover:text-text'
              }`}
            >
              <Icon size={16} />
            </span>
            {t(label)}
          </button>
        )
      })}
    </div>
  )
}

function CommunityButton() {
  const t = useText()
  const openCommunity = useLauncherStore((s) => s.openCommunity)
  return (
    <button
      type="button"
      className="group flex items-center gap-3 rounded-xl border border-line bg-surface-2/60 p-2.5 text-left transition hover:border-[#5865f2]/60"
      onClick={() => openCommunity()}
    >
      <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-bg text-muted group-hover:bg-[#5865f2] group-hover:text-white">
        <CommunityIcon />
      </span>
      <span className="flex min-w-0 flex-col">
        <span className="text-sm font-semibold text-text">Discord</span>
        <span className="truncate text-xs text-muted">{t('nav.community')}</span>
      </span>
    </button>
  )
}

function AccountBox() {
  const t = useText()
  const id = useLauncherStore((s) => s.session?.id ?? null)
  const serverUp = useLauncherStore((s) => s.state.serverUp)
  return (
    <div className="flex items-center gap-3 rounded-xl border border-line bg-surface-2/60 p-2.5">
      {id !== null ? (
        <span
          data-testid="avatar"
          className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-accent text-sm font-black text-accent-ink uppercase"
        >
          {Array.from(id)[0]}
        </span>
      ) : (
        <span
          data-testid="avatar"
          className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-bg text-muted"
        >
          <User size={16} />
        </span>
      )}
      <div className="flex min-w-0 flex-col">
        <span className="truncate text-sm font-semibold text-text">{id ?? t('session.none')}</span>
        <span className="flex items-center gap-1.5 text-xs text-muted">
          <ServerDot up={serverUp} />
          {t(serverUp ? 'status.online' : 'status.offline')}
        </span>
      </div>
    </div>
  )
}

function ServerDot({ up }: { up: boolean }) {
  if (!up) return <span data-testid="server-dot" className="size-2 shrink-0 rounded-full bg-danger" />
  return (
    <span data-testid="server-dot" className="relative flex size-2 shrink-0">
      <span className="absolute inset-0 animate-ping rounded-full bg-[#3ddc84] opacity-60" />
      <span className="relative size-2 rounded-full bg-[#3ddc84]" />
    </span>
  )
}
