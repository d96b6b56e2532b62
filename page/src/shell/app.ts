// The shell's app facility.
import { invoke } from './core'

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version')
}
