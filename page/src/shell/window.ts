// The shell's window facility: the page's own window.
import { currentWindowLabel, invoke } from './core'

export class AppWindow {
  constructor(readonly label: string) {}

  async minimize(): Promise<void> {
    await invoke('plugin:window|minimize', { label: this.label })
  }

  async close(): Promise<void> {
    await invoke('plugin:window|close', { label: this.label })
  }
}

export function getCurrentWindow(): AppWindow {
  return new AppWindow(currentWindowLabel())
}
