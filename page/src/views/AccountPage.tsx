// The account page: the signed-in view with the sign-out button, or the form that signs in or
// creates an account.
import { LogIn, LogOut, UserPlus } from 'lucide-react'
import { useState, type FormEvent, type ReactNode } from 'react'
import { validateCredentials } from '../store/credentials'
import { errorKey } from '../store/helpers'
import { useLauncherStore } from '../store/use-launcher-store'
import type { TextKey } from '../texts/translate'
import { useGrowUpward } from './use-grow-upward'
import { useText } from './use-text'

export function AccountPage() {
  const signedIn = useLauncherStore((s) => s.session !== null)
  return <div className="flex flex-1 items-center justify-center p-8">{signedIn ? <SignedIn /> : <AccountForm />}</div>
}

function Card({
  title,
  hint,
  children,
  onSubmit,
}: {
  title: string
  hint: string
  children: ReactNode
  onSubmit?: (e: FormEvent) => void
}) {
  const body = (
    <>
      <h2 className="mb-1 text-xl font-bold text-text">{title}</h2>
      <p className="mb-6 text-sm text-muted">{hint}</p>
      {children}
    </>
  )
  const card = 'w-[420px] rounded-2xl border border-line bg-surface p-7'
  return onSubmit ? (
    <form className={card} noValidate onSubmit={onSubmit}>
      {body}
    </form>
  ) : (
    <div className={card}>{body}</div>
  )
}

function SignedIn() {
  const t = useText()
  const id = useLauncherStore((s) => s.session?.id ?? '')
  const logout = useLauncherStore((s) => s.logout)
  return (
    <Card title={t('account.title')} hint={t('account.signedIn', { id })}>
      <button
        type="button"
        className="flex w-full items-center justify-center gap-2 rounded-xl border border-line py-3 text-sm font-semibold text-text transition hover:bg-surface-2"
        onClick={() => logout().catch(() => {})}
      >
        <LogOut size={16} />
        {t('account.signOut')}
      </button>
    </Card>
  )
}

const label = 'mb-1.5 block text-xs font-semibold text-muted'
const field =
  'mb-4 w-full rounded-lg border border-line bg-surface-2/60 px-3.5 py-2.5 text-sm text-text outline-none transition focus:border-accent'

function AccountForm() {
  const t = useText()
  const authError = useLauncherStore((s) => s.authError)
  const authBusy = useLauncherStore((s) => s.authBusy)
  const login = useLauncherStore((s) => s.login)
  const [id, setId] = useState('')
  const [password, setPassword] = useState('')
  const [create, setCreate] = useState(false)
  const [remember, setRemember] = useState(true)
  const [invalid, setInvalid] = useState<TextKey | null>(null)

  const submit = (e: FormEvent) => {
    e.preventDefault()
    if (authBusy) return
    const problem = validateCredentials(id, password, create)
    setInvalid(problem)
    if (problem === null) login(id, password, create, remember)
  }

  const message = invalid ?? (authError !== null ? errorKey(authError) : null)
  const SubmitIcon = create ? UserPlus : LogIn
  const { box, part } = useGrowUpward<HTMLDivElement, HTMLDivElement>()
  return (
    <div ref={box}>
      <Card
        title={t(create ? 'account.create' : 'account.signIn')}
        hint={t(create ? 'account.createHint' : 'account.signInHint')}
        onSubmit={submit}
      >
        <label htmlFor="dm-id" className={label}>
          {t('account.id')}
        </label>
        <input
          id="dm-id"
          className={field}
          autoComplete="username"
          maxLength={10}
          value={id}
          onChange={(e) => setId(e.target.value)}
        />
        <label htmlFor="dm-pw" className={label}>
          {t('account.password')}
        </label>
        <input
          id="dm-pw"
          type="password"
          className={field}
          autoComplete={create ? 'new-password' : 'current-password'}
          maxLength={16}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <label className="mb-4 flex items-center gap-2.5 text-sm text-text">
          <input
            type="checkbox"
            className="size-4"
            checked={remember}
            onChange={(e) => setRemember(e.target.checked)}
          />
          {t('account.remember')}
        </label>
        <div ref={part} className="flex flex-col">
          {message !== null && (
            <div
              role="alert"
              className="mb-4 rounded-lg border border-danger/40 bg-danger/10 px-3 py-2 text-xs text-text"
            >
              {t(message)}
            </div>
          )}
        </div>
        <button
          type="submit"
          disabled={authBusy}
          className="flex w-full items-center justify-center gap-2.5 rounded-xl bg-accent py-3 text-base font-black tracking-wide text-accent-ink transition hover:brightness-110 disabled:opacity-60"
        >
          <SubmitIcon size={18} />
          {t(authBusy ? 'account.wait' : create ? 'account.submitCreate' : 'account.submitSignIn')}
        </button>
        <button
          type="button"
          className="mt-4 w-full text-center text-xs text-muted transition hover:text-text"
          onClick={() => {
            setCreate(!create)
            setInvalid(null)
          }}
        >
          {t(create ? 'account.toSignIn' : 'account.toCreate')}
        </button>
      </Card>
    </div>
  )
}
