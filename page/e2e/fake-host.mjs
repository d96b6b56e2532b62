// A stand-in for the launcher's bridge object (docs/ipc.md), injected before the page's scripts
// so the page runs as if inside the launcher. Each command answers from a table the test gives:
// { value } resolves, { error } rejects, 'hold' stays pending until the test settles it, and a
// command missing from the table rejects as an unknown command would.
//
// The page-side handle window.__fakeHost lets a test emit events, settle held calls, change
// answers and read the calls the page made.
export function installFakeHost(answers) {
  const callbacks = new Map()
  const listeners = new Map()
  const held = []
  const calls = []
  let nextCallback = 1
  let nextListener = 1

  function registerCallback(fn, once = false) {
    const id = nextCallback++
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id)
      fn(data)
    })
    return id
  }

  function runCallback(id, data) {
    callbacks.get(id)?.(data)
  }

  function invoke(cmd, args = {}) {
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) })
    if (cmd === 'plugin:event|listen') {
      const id = nextListener++
      listeners.set(id, { event: args.event, handler: args.handler })
      return Promise.resolve(id)
    }
    if (cmd === 'plugin:event|unlisten') {
      listeners.delete(args.eventId)
      return Promise.resolve(null)
    }
    const answer = answers[cmd]
    if (answer === undefined) return Promise.reject(`command ${cmd} not found`)
    if (answer === 'hold') return new Promise((resolve, reject) => held.push({ cmd, resolve, reject }))
    if ('error' in answer) return Promise.reject(answer.error)
    return Promise.resolve(answer.value ?? null)
  }

  function settle(cmd, outcome) {
    const index = held.findIndex((h) => h.cmd === cmd)
    if (index < 0) throw new Error(`no held call of ${cmd}`)
    const [call] = held.splice(index, 1)
    if ('error' in outcome) call.reject(outcome.error)
    else call.resolve(outcome.value ?? null)
  }

  window.__fakeHost = {
    calls,
    held,
    settle,
    // Changes what a command answers from now on.
    answer(cmd, outcome) {
      answers[cmd] = outcome
    },
    emit(event, payload) {
      for (const [id, l] of listeners) if (l.event === event) runCallback(l.handler, { event, id, payload })
    },
    listening: (event) => [...listeners.values()].some((l) => l.event === event),
  }
  Object.defineProperty(window, '__DUNMARROW__', {
    value: Object.freeze({
      invoke,
      registerCallback,
      unregisterCallback: (id) => callbacks.delete(id),
      runCallback,
      metadata: Object.freeze({ currentWindow: Object.freeze({ label: 'main' }) }),
    }),
  })
}

// What a healthy launcher answers: an installed, up-to-date game, nobody signed in.
export const hostDefaults = {
  'get_config': { value: { install_dir: '/home/oyuncu/.local/share/Dunmarrow', dpi_fix: false, first_run_done: true } },
  'session': { value: null },
  'status': { value: { server_up: true, game_running: false } },
  'check_updates': {
    value: { game_version: '1.0.0', pending_files: 0, pending_bytes: 0, exe_missing: false, fresh_install: false },
  },
  'install': { value: null },
  'play': { value: null },
  'login': { value: { id: 'oyuncu01' } },
  'logout': { value: null },
  'set_options': { value: null },
  'set_install_dir': { value: null },
  'plugin:app|version': { value: '0.0.2' },
  'plugin:updater|check': { value: null },
  'plugin:window|minimize': { value: null },
  'plugin:window|close': { value: null },
  'plugin:opener|open_url': { value: null },
  'plugin:dialog|open': { value: null },
}
