import { describe, expect, it } from 'vitest'
import type { UpdateInfo } from '../api/types'
import { readyCheck, updateCheck } from '../testing/fake-api'
import { actionFor, gameReducer, initialGameState, phaseFor, type GameAction, type GameState, type Phase } from './game'

const phases: Phase[] = [
  'checking',
  'ready',
  'needs-update',
  'repair-needed',
  'game-running',
  'launching',
  'downloading',
  'error',
]

function stateIn(phase: Phase, extra: Partial<GameState> = {}): GameState {
  return { ...initialGameState, phase, last: updateCheck, pendingFiles: 3, pendingBytes: 5_000_000, ...extra }
}

const info = (fields: Partial<UpdateInfo>): UpdateInfo => ({ ...updateCheck, ...fields })

describe('phaseFor', () => {
  it.each([
    ['the game runs', info({ pending_files: 0 }), true, 'game-running'],
    ['nothing pending, even with the client missing', info({ pending_files: 0, exe_missing: true }), false, 'ready'],
    ['a fresh install', info({ fresh_install: true, exe_missing: true }), false, 'needs-update'],
    ['an installed game without its client', info({ exe_missing: true }), false, 'repair-needed'],
    ['an update', info({}), false, 'needs-update'],
  ] as const)('%s', (_, result, running, phase) => {
    expect(phaseFor(result, running)).toBe(phase)
  })
})

describe('gameReducer: which phase each action leads to', () => {
  // [phase before, after "status" with the game running, after "status" with it stopped]
  const statusRows: Array<[Phase, Phase, Phase]> = [
    ['checking', 'checking', 'checking'],
    ['ready', 'game-running', 'needs-update'],
    ['needs-update', 'game-running', 'needs-update'],
    ['repair-needed', 'game-running', 'needs-update'],
    ['game-running', 'game-running', 'needs-update'],
    ['launching', 'game-running', 'launching'],
    ['downloading', 'downloading', 'downloading'],
    ['error', 'error', 'error'],
  ]

  it.each(statusRows)('status from %s with a known check', (from, whenRunning, whenStopped) => {
    const running = gameReducer(stateIn(from), { type: 'status', serverUp: true, gameRunning: true })
    expect(running).toMatchObject({ phase: whenRunning, serverUp: true, gameRunning: true })
    const stopped = gameReducer(stateIn(from, { gameRunning: true, serverUp: true }), {
      type: 'status',
      serverUp: false,
      gameRunning: false,
    })
    expect(stopped).toMatchObject({ phase: whenStopped, serverUp: false, gameRunning: false })
  })

  it.each(phases)('status from %s without a known check keeps the phase', (from) => {
    for (const gameRunning of [true, false]) {
      const next = gameReducer(stateIn(from, { last: null }), { type: 'status', serverUp: true, gameRunning })
      expect(next).toMatchObject({ phase: from, gameRunning, serverUp: true })
    }
  })

  it.each(phases)('every other action from %s', (from) => {
    const start = stateIn(from, { error: 'io' })
    const cases: Array<[GameAction, Partial<GameState>]> = [
      [{ type: 'checking' }, { phase: 'checking', error: null }],
      [
        { type: 'checked', result: readyCheck, gameRunning: false },
        { phase: 'ready', error: null, last: readyCheck },
      ],
      [
        { type: 'checked', result: readyCheck, gameRunning: true },
        { phase: 'game-running', gameRunning: true },
      ],
      [{ type: 'launching' }, { phase: 'launching', error: null }],
      [{ type: 'launched' }, { phase: 'needs-update', error: 'io' }],
      [
        { type: 'progress', done: 10, total: 100, current: '', now: 5000 },
        { phase: 'downloading', totalBytes: 100 },
      ],
      [
        { type: 'failed', message: 'disk_full' },
        { phase: 'error', error: 'disk_full' },
      ],
    ]
    for (const [action, expected] of cases) expect(gameReducer(start, action)).toMatchObject(expected)
    expect(gameReducer(stateIn(from, { last: null }), { type: 'launched' }).phase).toBe('checking')
    expect(gameReducer(stateIn(from, { gameRunning: true }), { type: 'launched' }).phase).toBe('game-running')
  })

  it('"checked" takes the check result and leaves the rest', () => {
    const start = stateIn('checking', { serverUp: true, doneBytes: 7, totalBytes: 9, current: 'Data/a' })
    const next = gameReducer(start, { type: 'checked', result: info({ fresh_install: true }), gameRunning: false })
    expect(next).toEqual({
      ...start,
      phase: 'needs-update',
      version: '2.4.1',
      pendingFiles: 3,
      pendingBytes: 5_000_000,
      freshInstall: true,
      error: null,
      last: info({ fresh_install: true }),
    })
  })

  it('returns a new record and leaves the old one as it was', () => {
    const start = stateIn('ready')
    const copy = structuredClone(start)
    expect(gameReducer(start, { type: 'failed', message: 'x' })).not.toBe(start)
    expect(start).toEqual(copy)
  })

  it.each<[string, GameState, GameAction]>([
    [
      'a status that says what is known',
      stateIn('needs-update', { serverUp: true }),
      { type: 'status', serverUp: true, gameRunning: false },
    ],
    [
      'a status while downloading',
      stateIn('downloading', { serverUp: true }),
      { type: 'status', serverUp: true, gameRunning: false },
    ],
    [
      'a check that finds what the last one found',
      stateIn('needs-update', { version: '2.4.1' }),
      { type: 'checked', result: info({}), gameRunning: false },
    ],
    ['a second "checking"', stateIn('checking'), { type: 'checking' }],
    ['a second "launching"', stateIn('launching'), { type: 'launching' }],
    ['"launched" where the last check already led', stateIn('needs-update'), { type: 'launched' }],
    ['the same failure again', stateIn('error', { error: 'io' }), { type: 'failed', message: 'io' }],
    [
      'a progress count that goes back, with its name held back',
      stateIn('downloading', { doneBytes: 600, totalBytes: 1000, current: 'Data/a.qel', nameChangedAt: 9_500 }),
      { type: 'progress', done: 400, total: 1000, current: 'Data/b.qel', now: 10_000 },
    ],
  ])('%s keeps the very same state', (_, start, action) => {
    expect(gameReducer(start, action)).toBe(start)
  })
})

describe('gameReducer: the progress rule', () => {
  type Progress = Omit<Extract<GameAction, { type: 'progress' }>, 'now'>
  const progress = (done: number, current: string, total = 1000): Progress => ({
    type: 'progress',
    done,
    total,
    current,
  })

  // Each step waits its milliseconds, then the event arrives; the clock starts well after the
  // start state's last name change.
  function run(start: GameState, steps: Array<[number, Progress | GameAction]>): GameState[] {
    const seen: GameState[] = []
    let state = start
    let now = start.nameChangedAt + 1_000_000
    for (const [waitMs, action] of steps) {
      now += waitMs
      state = gameReducer(state, action.type === 'progress' ? { ...action, now } : action)
      seen.push(state)
    }
    return seen
  }

  it('holds a new file name back for a second after the last change', () => {
    const seen = run(stateIn('ready'), [
      [0, progress(0, '')],
      [50, progress(100, 'Data/a.qel')],
      [400, progress(200, 'Data/b.qel')],
      [600, progress(300, 'Data/c.qel')],
      [1, progress(400, 'Data/d.qel')],
      [500, progress(500, 'Data/e.qel')],
    ])
    expect(seen.map((s) => s.current)).toEqual([
      '',
      'Data/a.qel',
      'Data/a.qel',
      'Data/a.qel',
      'Data/d.qel',
      'Data/d.qel',
    ])
    expect(seen.map((s) => s.doneBytes)).toEqual([0, 100, 200, 300, 400, 500])
    expect(seen.every((s) => s.phase === 'downloading' && s.totalBytes === 1000)).toBe(true)
  })

  it('never counts back within a download, and takes the count as it comes after another phase', () => {
    const seen = run(stateIn('downloading', { doneBytes: 600, current: 'Data/a.qel' }), [
      [0, progress(400, 'Data/a.qel', 2000)],
      [0, progress(700, 'Data/a.qel', 2000)],
    ])
    expect(seen.map((s) => [s.doneBytes, s.totalBytes])).toEqual([
      [600, 2000],
      [700, 2000],
    ])
    const [after] = run(stateIn('error', { doneBytes: 900, current: 'Data/old.qel' }), [
      [0, progress(50, 'Data/new.qel')],
    ])
    expect(after).toMatchObject({ phase: 'downloading', doneBytes: 50, current: 'Data/new.qel' })
  })

  it("shows the first name after an install's reset at once, even right after a name change", () => {
    const [failed, reset, first] = run(stateIn('downloading', { current: 'Data/a.qel' }), [
      [0, { type: 'failed', message: 'network' }],
      [10, progress(0, '')],
      [10, progress(5, 'Data/b.qel')],
    ])
    expect(failed.current).toBe('Data/a.qel')
    expect(reset).toMatchObject({ current: '', doneBytes: 0, phase: 'downloading' })
    expect(first.current).toBe('Data/b.qel')
  })
})

describe('actionFor', () => {
  it.each([
    ['ready', false, 'play', 'action.play', true],
    ['needs-update', true, 'update', 'action.install', true],
    ['needs-update', false, 'update', 'action.update', true],
    ['repair-needed', false, 'repair', 'action.repair', true],
    ['error', false, 'retry', 'action.retry', true],
    ['game-running', false, 'none', 'action.running', false],
    ['launching', false, 'none', 'action.launching', false],
    ['downloading', false, 'none', 'action.downloading', false],
    ['checking', false, 'none', 'action.checking', false],
  ] as const)('%s (fresh install %s)', (phase, freshInstall, kind, labelKey, enabled) => {
    expect(actionFor(stateIn(phase, { freshInstall }))).toEqual({ kind, labelKey, enabled })
  })
})
