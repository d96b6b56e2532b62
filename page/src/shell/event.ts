// The shell's event facility: subscriptions to events the native side emits.
import { invoke, registerCallback, unregisterCallback } from './core'

export interface ShellEvent {
  event: string
  id: number
  payload: unknown
}

export type EventHandler = (event: ShellEvent) => void

// Subscribes to `event` from any source; resolves to the function that ends the subscription.
export async function listen(event: string, handler: EventHandler): Promise<() => Promise<void>> {
  const handlerId = registerCallback((data) => handler(data as ShellEvent))
  let eventId: unknown
  try {
    eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId })
  } catch (failure) {
    unregisterCallback(handlerId)
    throw failure
  }
  return async () => {
    unregisterCallback(handlerId)
    await invoke('plugin:event|unlisten', { event, eventId })
  }
}
