// A stand-in for the object the shell injects into the page: records every call and answers
// each from a replaceable responder, with a real callback registry.
import type { ShellBridge } from '../shell/core'
import type { Call } from './fake-api'

type Responder = (args: Record<string, unknown>) => unknown

export class FakeBridge implements ShellBridge {
  calls: Call[] = []
  callbacks = new Map<number, (data: unknown) => void>()
  metadata = { currentWindow: { label: 'main' } }
  private responders = new Map<string, Responder>()
  private nextId = 1

  respond(cmd: string, responder: Responder): this {
    this.responders.set(cmd, responder)
    return this
  }

  install(): this {
    window.__DUNMARROW__ = this
    return this
  }

  static remove(): void {
    delete window.__DUNMARROW__
  }

  invoke = (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ name: cmd, args })
    const responder = this.responders.get(cmd)
    return new Promise((resolve) => resolve(responder ? responder(args) : null))
  }

  registerCallback = (fn: (data: unknown) => void): number => {
    const id = this.nextId++
    this.callbacks.set(id, fn)
    return id
  }

  unregisterCallback = (id: number): void => {
    this.callbacks.delete(id)
  }

  runCallback = (id: number, data: unknown): void => {
    this.callbacks.get(id)?.(data)
  }

  runCallbacks = (calls: Array<[number, unknown]>): void => {
    for (const [id, data] of calls) this.runCallback(id, data)
  }
}
