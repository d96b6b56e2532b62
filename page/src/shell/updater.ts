// The shell's updater facility: the launcher's own signed updates from its update feed.
import { Channel, invoke } from './core'

interface UpdateRecord {
  rid: number
  version: string
  currentVersion?: string
  date?: string | null
  body?: string | null
}

function isUpdateRecord(value: unknown): value is UpdateRecord {
  if (typeof value !== 'object' || value === null) return false
  const record = value as Record<string, unknown>
  return typeof record.rid === 'number' && typeof record.version === 'string'
}

// An update the feed offers, held by the shell as the resource `rid`.
export class Update {
  readonly rid: number
  readonly version: string
  readonly currentVersion: string | undefined

  constructor(record: UpdateRecord) {
    this.rid = record.rid
    this.version = record.version
    this.currentVersion = record.currentVersion
  }

  // Downloads the update, has the shell verify its signature, and installs it.
  async downloadAndInstall(): Promise<void> {
    const events = new Channel()
    try {
      await invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: events.ref })
    } finally {
      events.close()
    }
  }
}

// The update the feed offers, or null when the launcher is current.
export async function check(): Promise<Update | null> {
  const answer = await invoke('plugin:updater|check')
  if (answer === null) return null
  if (!isUpdateRecord(answer)) throw new Error('the updater answered no update record')
  return new Update(answer)
}
