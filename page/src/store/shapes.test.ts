// @vitest-environment node
import fc from 'fast-check'
import { describe, expect, it } from 'vitest'
import {
  UnexpectedAnswer,
  ensure,
  isConfig,
  isDownloadProgress,
  isServerStatus,
  isSession,
  isUpdateInfo,
} from './shapes'

type Kind = 'string' | 'boolean' | 'count'

// What each answer holds, as the native side writes it.
const answers: [string, (value: unknown) => value is object, Record<string, Kind>][] = [
  ['status', isServerStatus, { server_up: 'boolean', game_running: 'boolean' }],
  [
    'check_updates',
    isUpdateInfo,
    {
      game_version: 'string',
      pending_files: 'count',
      pending_bytes: 'count',
      exe_missing: 'boolean',
      fresh_install: 'boolean',
    },
  ],
  ['get_config', isConfig, { install_dir: 'string', dpi_fix: 'boolean', first_run_done: 'boolean' }],
  ['session', isSession, { id: 'string' }],
]

const fitting: Record<Kind, fc.Arbitrary<unknown>> = {
  string: fc.string({ unit: 'binary' }),
  boolean: fc.boolean(),
  // Byte counts past 2^53 arrive as the nearest double; -0 is a count of nothing.
  count: fc.oneof(
    fc.nat(),
    fc.maxSafeNat(),
    fc.double({ min: 0, noNaN: true, noDefaultInfinity: true }),
    fc.constant(-0),
  ),
}

function fits(kind: Kind, value: unknown): boolean {
  if (kind === 'count') return typeof value === 'number' && Number.isFinite(value) && value >= 0
  return typeof value === kind
}

// Any value, or one near a well-formed answer: each field of its kind, of any other value, or left out.
function nearly(fields: Record<string, Kind>): fc.Arbitrary<unknown> {
  const field = (kind: Kind) => fc.oneof(fitting[kind], fc.anything(), fc.constantFrom(NaN, Infinity, -1, '1', null))
  const shaped = fc.record(Object.fromEntries(Object.entries(fields).map(([key, kind]) => [key, field(kind)])), {
    requiredKeys: [],
  })
  return fc.oneof(shaped, fc.anything(), fc.jsonValue())
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

describe.each(answers)('the %s answer', (what, check, fields) => {
  it('takes every well-formed answer, other members and all, and ensure hands it back as it is', () => {
    const wellFormed = fc
      .tuple(
        fc.record(Object.fromEntries(Object.entries(fields).map(([key, kind]) => [key, fitting[kind]]))),
        fc.dictionary(fc.string(), fc.jsonValue()),
      )
      .map(([own, others]) => ({ ...others, ...own }))
    fc.assert(
      fc.property(wellFormed, (answer) => {
        expect(check(answer)).toBe(true)
        expect(ensure(answer, check, what)).toBe(answer)
      }),
    )
  })

  it('takes a value exactly when it is an object whose every field is of its kind, and refuses it as unexpected otherwise', () => {
    fc.assert(
      fc.property(nearly(fields), (value) => {
        const expected = isObject(value) && Object.entries(fields).every(([key, kind]) => fits(kind, value[key]))
        expect(check(value)).toBe(expected)
        const ensured = () => ensure(value, check, what)
        if (expected) expect(ensured()).toBe(value)
        else expect(ensured).toThrow(new UnexpectedAnswer(what))
      }),
      { numRuns: 2000 },
    )
  })
})

describe('the progress payload', () => {
  const payload = fc.tuple(fitting.count, fitting.count, fitting.string)

  it('takes every payload the native side sends, also read back from its JSON', () => {
    fc.assert(
      fc.property(payload, (p) => {
        expect(isDownloadProgress(p)).toBe(true)
        // JSON writes -0 as 0 and keeps every finite double.
        expect(isDownloadProgress(JSON.parse(JSON.stringify(p)))).toBe(true)
      }),
    )
  })

  it('takes an array exactly when it opens with two counts and a path', () => {
    const near = fc.oneof(
      fc.tuple(
        fc.oneof(fitting.count, fc.anything()),
        fc.oneof(fitting.count, fc.anything()),
        fc.oneof(fitting.string, fc.anything()),
      ),
      fc.array(fc.oneof(fitting.count, fitting.string), { maxLength: 4 }),
      fc.anything(),
    )
    fc.assert(
      fc.property(near, (value) => {
        const expected =
          Array.isArray(value) && fits('count', value[0]) && fits('count', value[1]) && fits('string', value[2])
        expect(isDownloadProgress(value)).toBe(expected)
      }),
      { numRuns: 2000 },
    )
  })
})
