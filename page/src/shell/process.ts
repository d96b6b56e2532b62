// The shell's process facility.
import { invoke } from './core'

// Replaces the running launcher with a fresh start; the call is never answered.
export async function restart(): Promise<void> {
  await invoke('plugin:process|restart')
}
