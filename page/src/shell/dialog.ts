// The shell's dialog facility: the open dialog.
import { invoke } from './core'

export interface OpenOptions {
  directory?: boolean
  multiple?: boolean
  title?: string
  defaultPath?: string
}

// The chosen path, or null when the player cancels.
export function open(options: OpenOptions): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options })
}
