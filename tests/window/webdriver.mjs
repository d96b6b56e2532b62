// A small WebDriver client for driving the real launcher through WebKitWebDriver.
import { test as nodeTest } from 'node:test'
import { spawn, execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createServer } from 'node:net'

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer()
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
    s.on('error', reject)
  })
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// How many times longer than in a plain build the waits may last: the thread sanitizer's build
// sets 3 (its launchers start, draw and install several times slower).
export const patience = Number(process.env.DM_WAIT_SCALE ?? 1)

// An environment of its own for one launcher: its home and data folders in a new temporary
// folder, the service, update feed and game server on loopback, and an `xdg-open` that notes the
// address it was given in HOME/opened instead of starting a browser.
export function isolatedEnv() {
  const home = mkdtempSync(join(tmpdir(), 'dm-window-'))
  mkdirSync(join(home, 'bin'))
  writeFileSync(join(home, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >>'${join(home, 'opened')}'\n`, { mode: 0o755 })
  return {
    ...process.env,
    PATH: `${join(home, 'bin')}:${process.env.PATH}`,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    DM_ROOT: join(home, 'root'),
    // Nothing leaves the machine: the service, the update feed and the game server are a closed
    // loopback port.
    DM_API_URL: 'http://127.0.0.1:9',
    DM_MANIFEST_URL: 'http://127.0.0.1:9/manifest.json',
    DM_GAME_HOST: '127.0.0.1',
    DM_UPDATE_URL: 'http://127.0.0.1:9/launcher/latest.json',
    DM_REG_FILE: join(home, 'registry.json'),
  }
}

// The first-run dialog already answered: a settings file in DM_ROOT with the install folder
// `games` under HOME, and `settings` over it. Returns what it wrote.
export function firstRunAnswered(env, settings = {}) {
  mkdirSync(env.DM_ROOT, { recursive: true })
  const written = { install_dir: join(env.HOME, 'games'), dpi_fix: false, first_run_done: true, ...settings }
  writeFileSync(join(env.DM_ROOT, 'config.json'), JSON.stringify(written, null, 2))
  return written
}

// The launchers that drivers started in this process, in order: the file of each one's error
// stream and the file of its pid.
const launchers = []

// Where the thread sanitizer writes a process's reports when not to its error stream: log_path's
// prefix, then "." and the pid (the tsan build's test runs give each run a folder of its own).
const sanitizerLogPrefix = /(?:^|:)log_path=([^:]+)/.exec(process.env.TSAN_OPTIONS ?? '')?.[1]

// The files that hold what a launcher said: its error stream and, where the sanitizer writes
// elsewhere, the sanitizer's log of its process.
function launcherLogs({ stderrFile, pidFile }) {
  const files = [stderrFile]
  if (sanitizerLogPrefix && !['stderr', 'stdout'].includes(sanitizerLogPrefix) && existsSync(pidFile)) {
    files.push(`${sanitizerLogPrefix}.${readFileSync(pidFile, 'utf8').trim()}`)
  }
  return files
}

// node:test's `test`; when one fails, it prints the error streams of the launchers it started
// through a Driver (a sanitizer's report, a crash's last words).
export function test(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options]
  return nodeTest(name, options, async (t) => {
    const first = launchers.length
    try {
      const result = await fn(t)
      // The thread sanitizer reports and lets the launcher go on: a report fails the test.
      for (const file of launchers.slice(first).flatMap(launcherLogs)) {
        if (existsSync(file) && readFileSync(file, 'utf8').includes('WARNING: ThreadSanitizer')) {
          throw new Error(`the thread sanitizer reported in a launcher (${file})`)
        }
      }
      return result
    } catch (e) {
      for (const [stream, ...sanitizer] of launchers.slice(first).map(launcherLogs)) {
        for (const file of [stream, ...sanitizer.filter((f) => existsSync(f))]) {
          const text = existsSync(file) ? readFileSync(file, 'utf8') : ''
          process.stderr.write(`--- the launcher's error stream (${file}) ---\n${text || '(empty)\n'}--- end ---\n`)
        }
      }
      throw e
    }
  })
}

export class Driver {
  // The launcher's error stream goes to `stderrFile`, by default launcher.stderr in the test's
  // HOME. The driver keeps the stream of the program it starts to itself, so it starts a small
  // script that sends it there and becomes the launcher.
  static async start(binary, env, { stderrFile = join(env.HOME ?? mkdtempSync(join(tmpdir(), 'dm-stderr-')), 'launcher.stderr') } = {}) {
    const port = await freePort()
    const folder = mkdtempSync(join(tmpdir(), 'dm-stderr-'))
    const wrapper = join(folder, 'launcher')
    const pidFile = join(folder, 'pid')
    const quote = (s) => `'${s.replaceAll("'", "'\\''")}'`
    writeFileSync(wrapper, `#!/bin/sh\necho $$ >${quote(pidFile + '.tmp')} && mv ${quote(pidFile + '.tmp')} ${quote(pidFile)}\nexec ${quote(binary)} "$@" 2>>${quote(stderrFile)}\n`, {
      mode: 0o755,
    })
    launchers.push({ stderrFile, pidFile })
    binary = wrapper
    const proc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' })
    const base = `http://127.0.0.1:${port}`
    // A loaded machine can take many seconds to start a program.
    let up = false
    for (let i = 0; i < 300 * patience && !up; i++) {
      try {
        up = (await fetch(`${base}/status`)).ok
      } catch {}
      if (!up) await sleep(100)
    }
    if (!up) {
      proc.kill()
      throw new Error(`WebKitWebDriver did not answer within ${30 * patience} s`)
    }
    const d = new Driver(base, proc, pidFile)
    const session = await d.request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
      },
    })
    d.session = session.sessionId
    return d
  }

  constructor(base, proc, pidFile) {
    this.base = base
    this.proc = proc
    this.pidFile = pidFile
  }

  async request(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const json = await r.json()
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`)
    return json.value
  }

  // Runs `script` (the body of an async function) in the page and returns what it resolves to.
  execute(script, args = []) {
    const body = `const done = arguments[arguments.length - 1];
      (async () => { ${script} })().then(done, (e) => done({ thrown: String(e) }));`
    return this.request('POST', `/session/${this.session}/execute/async`, { script: body, args })
  }

  // Waits up to 30 s (times the patience) for the page's bridge to the native side.
  async waitForPage() {
    for (let i = 0; i < 300 * patience; i++) {
      if (await this.execute('return !!window.__DUNMARROW__')) return
      await sleep(100)
    }
    throw new Error(`the page's bridge to the launcher did not appear within ${30 * patience} s`)
  }

  // The first element that `xpath` finds, as WebDriver names it.
  async find(xpath) {
    const found = await this.request('POST', `/session/${this.session}/element`, { using: 'xpath', value: xpath })
    return Object.values(found)[0]
  }

  // A real click and real typing, through WebDriver's input, on the element `xpath` finds.
  async click(xpath) {
    await this.request('POST', `/session/${this.session}/element/${await this.find(xpath)}/click`, {})
  }

  async clear(xpath) {
    await this.request('POST', `/session/${this.session}/element/${await this.find(xpath)}/clear`, {})
  }

  async type(xpath, text) {
    await this.request('POST', `/session/${this.session}/element/${await this.find(xpath)}/value`, { text })
  }

  // Deleting the session closes the view and so ends the launcher; one that outlives its WebDriver
  // anyway would stay on the screen, over the next test's window, so it is ended.
  async stop() {
    try {
      await this.request('DELETE', `/session/${this.session}`)
    } catch {}
    this.proc.kill()
    const pid = existsSync(this.pidFile) ? Number(readFileSync(this.pidFile, 'utf8')) : 0
    for (let i = 0; i < 50 && running(pid); i++) await sleep(100)
    if (running(pid)) {
      process.stderr.write(`the launcher ${pid} outlived its WebDriver session by 5 s: ended\n`)
      try {
        process.kill(pid, 'SIGKILL')
      } catch {}
    }
  }
}

// Whether process `pid` runs (an ended one that nobody collected does not).
function running(pid) {
  try {
    return pid > 0 && !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'))
  } catch {
    return false
  }
}

export function pidsOf(binary) {
  try {
    return execFileSync('pgrep', ['-f', `^${binary}`], { encoding: 'utf8' }).trim().split('\n').filter(Boolean)
  } catch {
    return []
  }
}

// The development game service with its demo game, started beside the launcher binary's build.
// `chunkDelayMs` slows every game file down, so an install lasts.
export async function startDevService(program, { chunkDelayMs = 0 } = {}) {
  const work = mkdtempSync(join(tmpdir(), 'dm-service-'))
  const portFile = join(work, 'port')
  const hostFile = join(work, 'game-host')
  const proc = spawn(program, ['--demo', join(work, 'demo'), '--port-file', portFile, '--game-host-file', hostFile,
    '--chunk-delay-ms', String(chunkDelayMs)], {
    stdio: 'ignore',
  })
  for (let i = 0; i < 300 && !(existsSync(portFile) && existsSync(hostFile)); i++) await sleep(100)
  if (!existsSync(portFile)) throw new Error('the development service did not start')
  const origin = `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`
  return {
    env: { DM_API_URL: origin, DM_MANIFEST_URL: `${origin}/manifest.json`, DM_GAME_HOST: readFileSync(hostFile, 'utf8').trim() },
    stop: () => proc.kill(),
  }
}
