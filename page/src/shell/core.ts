// The page side of the shell's bridge: calls to the native side and callbacks from it, through
// the object the shell injects before the page's scripts run (docs/ipc.md).

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  registerCallback(fn: (data: unknown) => void, once?: boolean): number
  unregisterCallback(id: number): void
  runCallback(id: number, data: unknown): void
  runCallbacks(calls: Array<[number, unknown]>): void
  metadata: { currentWindow: { label: string } }
}

declare global {
  interface Window {
    __DUNMARROW__?: ShellBridge
  }
}

export function inShell(): boolean {
  return typeof window !== 'undefined' && window.__DUNMARROW__ !== undefined
}

function bridge(): ShellBridge {
  const found = typeof window === 'undefined' ? undefined : window.__DUNMARROW__
  if (!found) throw 'the launcher shell is not available'
  return found
}

// Resolves with the command's result, rejects with its error value, both unchanged.
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().invoke(cmd, args)) as T
}

export function registerCallback(fn: (data: unknown) => void, once = false): number {
  return bridge().registerCallback(fn, once)
}

export function unregisterCallback(id: number): void {
  bridge().unregisterCallback(id)
}

export function currentWindowLabel(): string {
  return bridge().metadata.currentWindow.label
}

// A channel argument for a command that reports as it goes; this one drops the messages, for
// callers that want none.
export class Channel {
  readonly id = registerCallback(() => {})

  // The form in which a channel travels as an argument.
  get ref(): string {
    return `__DM_CHANNEL__:${this.id}`
  }

  close(): void {
    unregisterCallback(this.id)
  }
}
