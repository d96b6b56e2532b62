// The game's state machine: its phases, the reducer that moves it, and the rules derived from it.
import { shallow } from 'zustand/vanilla/shallow'
import type { UpdateInfo } from '../api/types'
import type { TextKey } from '../texts/translate'
import { changesAnyField } from './merge'

export type Phase =
  'checking' | 'ready' | 'needs-update' | 'repair-needed' | 'game-running' | 'launching' | 'downloading' | 'error'

export interface GameState {
  phase: Phase
  version: string
  pendingFiles: number
  pendingBytes: number
  freshInstall: boolean
  doneBytes: number
  totalBytes: number
  current: string
  serverUp: boolean
  gameRunning: boolean
  error: string | null
  last: UpdateInfo | null
  // When the shown file name last changed, in milliseconds. It outlives every download, so a new
  // download's first name shows at once only through the reset the install starts with.
  nameChangedAt: number
}

export type GameAction =
  | { type: 'checking' }
  | { type: 'checked'; result: UpdateInfo; gameRunning: boolean }
  | { type: 'launching' }
  | { type: 'launched' }
  | { type: 'status'; serverUp: boolean; gameRunning: boolean }
  // `now`: the time the event arrived, in milliseconds; the reducer reads no clock of its own.
  | { type: 'progress'; done: number; total: number; current: string; now: number }
  | { type: 'failed'; message: string }

export type ActionKind = 'play' | 'update' | 'repair' | 'retry' | 'none'

export interface MainAction {
  kind: ActionKind
  labelKey: TextKey
  enabled: boolean
}

export const initialGameState: GameState = {
  phase: 'checking',
  version: '',
  pendingFiles: 0,
  pendingBytes: 0,
  freshInstall: false,
  doneBytes: 0,
  totalBytes: 0,
  current: '',
  serverUp: false,
  gameRunning: false,
  error: null,
  last: null,
  nameChangedAt: 0,
}

export function phaseFor(result: UpdateInfo, running: boolean): Phase {
  if (running) return 'game-running'
  if (result.pending_files === 0) return 'ready'
  if (result.fresh_install) return 'needs-update'
  if (result.exe_missing) return 'repair-needed'
  return 'needs-update'
}

// Returns the state itself when an action changes nothing, so the store notifies no one.
export function gameReducer(state: GameState, action: GameAction): GameState {
  switch (action.type) {
    case 'checking':
      return changed(state, { phase: 'checking', error: null })
    case 'checked': {
      const { result, gameRunning } = action
      return changed(state, {
        phase: phaseFor(result, gameRunning),
        version: result.game_version,
        pendingFiles: result.pending_files,
        pendingBytes: result.pending_bytes,
        freshInstall: result.fresh_install,
        gameRunning,
        error: null,
        last: shallow(state.last, result) ? state.last : result,
      })
    }
    case 'launching':
      return changed(state, { phase: 'launching', error: null })
    case 'launched':
      return changed(state, { phase: state.last ? phaseFor(state.last, state.gameRunning) : 'checking' })
    case 'status':
      return changed(state, {
        serverUp: action.serverUp,
        gameRunning: action.gameRunning,
        phase: statusPhase(state, action.gameRunning),
      })
    case 'progress':
      return progressed(state, action)
    case 'failed':
      return changed(state, { phase: 'error', error: action.message })
  }
}

function changed(state: GameState, changes: Partial<GameState>): GameState {
  return changesAnyField(state, changes) ? { ...state, ...changes } : state
}

const settledPhases: ReadonlySet<Phase> = new Set(['ready', 'needs-update', 'repair-needed', 'game-running'])

function statusPhase(state: GameState, running: boolean): Phase {
  if (state.phase === 'launching') return running && state.last ? phaseFor(state.last, true) : 'launching'
  if (state.last && settledPhases.has(state.phase)) return phaseFor(state.last, running)
  return state.phase
}

function progressed(
  state: GameState,
  action: { done: number; total: number; current: string; now: number },
): GameState {
  const downloading = state.phase === 'downloading'
  const { now } = action
  const rename = state.current === '' || !downloading || now - state.nameChangedAt > 1000
  return changed(state, {
    current: rename ? action.current : state.current,
    nameChangedAt: rename ? now : state.nameChangedAt,
    doneBytes: downloading ? Math.max(state.doneBytes, action.done) : action.done,
    totalBytes: action.total,
    phase: 'downloading',
  })
}

const actions: Record<Phase, (state: GameState) => MainAction> = {
  'ready': () => ({ kind: 'play', labelKey: 'action.play', enabled: true }),
  'needs-update': (state) => ({
    kind: 'update',
    labelKey: state.freshInstall ? 'action.install' : 'action.update',
    enabled: true,
  }),
  'repair-needed': () => ({ kind: 'repair', labelKey: 'action.repair', enabled: true }),
  'error': () => ({ kind: 'retry', labelKey: 'action.retry', enabled: true }),
  'game-running': () => ({ kind: 'none', labelKey: 'action.running', enabled: false }),
  'launching': () => ({ kind: 'none', labelKey: 'action.launching', enabled: false }),
  'downloading': () => ({ kind: 'none', labelKey: 'action.downloading', enabled: false }),
  'checking': () => ({ kind: 'none', labelKey: 'action.checking', enabled: false }),
}

export function actionFor(state: GameState): MainAction {
  return actions[state.phase](state)
}
