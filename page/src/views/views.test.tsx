// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { Profiler } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { launcherApi } from '../api/launcher-api'
import { initialGameState, type GameState } from '../store/game'
import { initialState } from '../store/launcher-store'
import { launcherStore } from '../store/use-launcher-store'
import { FakeApi, sampleConfig, settle, updateCheck } from '../testing/fake-api'
import { AccountPage } from './AccountPage'
import { FirstRunDialog } from './FirstRunDialog'
import { DownloadPanel, GamePage, InfoRow, MainButton } from './GamePage'
import { SettingsPage } from './SettingsPage'

// The views run on the page's real store, whose flows reach this recording fake.
vi.mock('../api/launcher-api', async () => {
  const { FakeApi, FakeShell } = await import('../testing/fake-api')
  return { launcherApi: new FakeApi(), shellFacilities: new FakeShell() }
})
const api = launcherApi as unknown as FakeApi

function show(
  view: React.ReactElement,
  state: Partial<GameState> = {},
  rest: Partial<ReturnType<typeof initialState>> = {},
) {
  launcherStore.setState({ ...initialState(), lang: 'en', state: { ...initialGameState, ...state }, ...rest })
  render(view)
}

const button = (name: string) => screen.getByRole('button', { name })
const disabled = (el: HTMLElement) => (el as HTMLButtonElement).disabled
const checked = (el: HTMLElement) => (el as HTMLInputElement).checked

beforeEach(() => {
  api.calls = []
  api
    .respond('login', (args) => ({ id: args.id }))
    .respond('pickInstallDir', () => null)
    .respond('get_config', () => sampleConfig)
})
afterEach(cleanup)

describe('GamePage', () => {
  it.each([
    { phase: 'ready', label: 'PLAY', calls: [['play', { language: 'en' }]] },
    { phase: 'needs-update', label: 'UPDATE', calls: [['install', { force: false }]] },
    { phase: 'repair-needed', label: 'REPAIR', calls: [['install', { force: true }]] },
    {
      phase: 'error',
      label: 'TRY AGAIN',
      calls: [
        ['status', {}],
        ['check_updates', {}],
      ],
    },
  ] as const)('presses $label in $phase', async ({ phase, label, calls }) => {
    show(<GamePage />, { phase, error: 'io' }, { session: { id: 'oyuncu01' } })
    fireEvent.click(button(label))
    await settle()
    expect(api.calls.slice(0, calls.length).map((c) => [c.name, c.args])).toEqual(calls)
  })

  it.each(['checking', 'downloading', 'launching', 'game-running'] as const)(
    'offers nothing to press while %s',
    async (phase) => {
      show(<GamePage />, { phase, gameRunning: phase === 'game-running' })
      const main = screen.getAllByRole('button')[1]
      expect(disabled(main)).toBe(true)
      fireEvent.click(main)
      await settle()
      expect(api.calls).toEqual([])
    },
  )

  it('repairs from the link in every phase but a download, a launch or a running game', async () => {
    show(<GamePage />, { phase: 'checking' })
    fireEvent.click(button('Repair files'))
    await settle()
    expect(api.calls[0]).toEqual({ name: 'install', args: { force: true } })
    cleanup()
    for (const state of [
      { phase: 'downloading' },
      { phase: 'launching' },
      { phase: 'ready', gameRunning: true },
    ] as const) {
      show(<GamePage />, state)
      expect(disabled(button('Repair files'))).toBe(true)
      cleanup()
    }
  })

  it('shows the general error text for codes without a text, and no box without a code', () => {
    show(<GamePage />, { phase: 'error', error: 'bad_path' })
    expect(screen.getByRole('alert').textContent).toBe('Something went wrong.')
    cleanup()
    show(<GamePage />, { phase: 'error', error: '' })
    expect(screen.queryByRole('alert')).toBeNull()
    expect(disabled(button('TRY AGAIN'))).toBe(false)
  })
})

describe('GamePage redraws', () => {
  it('redraws the line and the button only when a progress event changes what they show', async () => {
    const renders = { info: 0, main: 0, download: 0 }
    const counted = (id: keyof typeof renders, view: React.ReactElement) => (
      <Profiler id={id} onRender={() => renders[id]++}>
        {view}
      </Profiler>
    )
    show(
      <>
        {counted('info', <InfoRow />)}
        {counted('download', <DownloadPanel />)}
        {counted('main', <MainButton />)}
      </>,
      { phase: 'needs-update', version: '2.4.1', pendingFiles: 3, pendingBytes: 5_000_000, last: updateCheck },
    )
    const { dispatch } = launcherStore.getState()
    // Views hear of the store's changes once the script that made them has run.
    const progress = (done: number, current: string, now: number) =>
      act(async () => dispatch({ type: 'progress', done, total: 5_000_000, current, now }))
    expect(screen.getByText('3 files, 5 MB to download')).toBeTruthy()
    expect(renders).toEqual({ info: 1, main: 1, download: 1 })

    await progress(0, '', 1_000)
    expect(screen.queryByText('3 files, 5 MB to download')).toBeNull()
    expect(disabled(button('DOWNLOADING'))).toBe(true)
    expect(renders).toEqual({ info: 2, main: 2, download: 2 })

    await progress(1_000_000, 'Data/a.qel', 1_100)
    await progress(2_500_000, 'Data/b.qel', 1_200)
    expect(screen.getByTestId('download').textContent).toBe('50%3 MB / 5 MBData/a.qel')
    expect(screen.getByText('Version 2.4.1')).toBeTruthy()
    expect(renders).toEqual({ info: 2, main: 2, download: 4 })

    // Counted back and its name held back: nothing the player sees changes, so nothing redraws.
    await progress(2_000_000, 'Data/c.qel', 1_300)
    await act(async () => dispatch({ type: 'status', serverUp: false, gameRunning: false }))
    expect(renders).toEqual({ info: 2, main: 2, download: 4 })
  })
})

describe('AccountPage', () => {
  const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } })

  it('prefers its own check to a refusal, and keeps the refusal when the mode switches', () => {
    show(<AccountPage />, {}, { authError: 'bad_credentials' })
    expect(screen.getByRole('alert').textContent).toBe('Wrong account name or password.')
    type('Account name', 'ab')
    fireEvent.click(button('SIGN IN'))
    expect(screen.getByRole('alert').textContent).toMatch(/^The account name must be/)
    fireEvent.click(button('No account? Create one'))
    expect(screen.getByRole('alert').textContent).toBe('Wrong account name or password.')
    expect((screen.getByLabelText('Account name') as HTMLInputElement).value).toBe('ab')
    expect(api.calls).toEqual([])
  })

  it('creates an account with the values as typed, once while busy', async () => {
    let answer!: (v: { id: string }) => void
    api.respond('login', () => new Promise((resolve) => (answer = resolve)))
    show(<AccountPage />)
    fireEvent.click(button('No account? Create one'))
    type('Account name', 'Oyuncu7')
    type('Password', 'oyuncu7')
    fireEvent.click(screen.getByRole('checkbox'))
    fireEvent.click(button('CREATE ACCOUNT'))
    await settle()
    expect(disabled(button('WAIT'))).toBe(true)
    fireEvent.submit(screen.getByLabelText('Password').closest('form')!)
    await settle()
    expect(api.calls).toEqual([
      { name: 'login', args: { id: 'Oyuncu7', password: 'oyuncu7', create: true, remember: false } },
    ])
    answer({ id: 'Oyuncu7' })
    await settle()
    expect(launcherStore.getState()).toMatchObject({ session: { id: 'Oyuncu7' }, page: 'game', authBusy: false })
  })
})

describe('SettingsPage and FirstRunDialog', () => {
  it('changes the folder, then reloads the settings and checks again', async () => {
    api.respond('pickInstallDir', () => '/srv/games')
    api.respond('get_config', () => ({ ...sampleConfig, install_dir: '/srv/games' }))
    show(<SettingsPage />, { phase: 'ready' }, { config: sampleConfig })
    expect(screen.getByText('/games/dunmarrow')).toBeTruthy()
    fireEvent.click(button('Change'))
    await settle()
    expect(api.names()).toEqual(['pickInstallDir', 'get_config', 'session', 'status', 'check_updates'])
    expect(screen.getByText('/srv/games')).toBeTruthy()
  })

  it('sends the high-DPI choice and shows what the settings say afterwards', async () => {
    api.respond('get_config', () => ({ ...sampleConfig, dpi_fix: true }))
    show(<SettingsPage />, {}, { config: sampleConfig })
    const box = screen.getByRole('checkbox', { name: 'High DPI fix' })
    expect(checked(box)).toBe(false)
    fireEvent.click(box)
    await settle()
    expect(api.calls.map((c) => [c.name, c.args])).toEqual([
      ['set_options', { dpiFix: true }],
      ['get_config', {}],
    ])
    expect(checked(box)).toBe(true)
  })

  it('answers the first run with the box as the player left it', async () => {
    show(<FirstRunDialog />, {}, { config: { ...sampleConfig, first_run_done: false } })
    const box = screen.getByRole('checkbox')
    expect(checked(box)).toBe(true)
    fireEvent.click(box)
    fireEvent.click(button('CONTINUE'))
    await settle()
    expect(api.calls[0]).toEqual({ name: 'set_options', args: { dpiFix: false } })
  })
})
