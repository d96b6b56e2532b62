// Checks of what the native side answered: a value of the wrong shape counts as a failure.
import type { Config, DownloadProgress, ServerStatus, Session, UpdateInfo } from '../api/types'

// Thrown in place of a wrong-shaped answer; `errorCode` turns it into "unknown".
export class UnexpectedAnswer extends Error {
  constructor(what: string) {
    super(`unexpected answer: ${what}`)
  }
}

type Fields = Record<string, unknown>

function isRecord(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0
}

export function isServerStatus(value: unknown): value is ServerStatus {
  return isRecord(value) && typeof value.server_up === 'boolean' && typeof value.game_running === 'boolean'
}

export function isUpdateInfo(value: unknown): value is UpdateInfo {
  return (
    isRecord(value) &&
    typeof value.game_version === 'string' &&
    isCount(value.pending_files) &&
    isCount(value.pending_bytes) &&
    typeof value.exe_missing === 'boolean' &&
    typeof value.fresh_install === 'boolean'
  )
}

export function isConfig(value: unknown): value is Config {
  return (
    isRecord(value) &&
    typeof value.install_dir === 'string' &&
    typeof value.dpi_fix === 'boolean' &&
    typeof value.first_run_done === 'boolean'
  )
}

export function isSession(value: unknown): value is Session {
  return isRecord(value) && typeof value.id === 'string'
}

export function isDownloadProgress(value: unknown): value is DownloadProgress {
  return Array.isArray(value) && isCount(value[0]) && isCount(value[1]) && typeof value[2] === 'string'
}

export function ensure<T>(value: unknown, check: (value: unknown) => value is T, what: string): T {
  if (!check(value)) throw new UnexpectedAnswer(what)
  return value
}
