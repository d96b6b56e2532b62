// The shell's opener facility: an address in the system's default browser.
import { invoke } from './core'

export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url })
}
