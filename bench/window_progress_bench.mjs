// The real window during an install of about 1 GiB from the development service: how soon a
// click is answered while the progress events stream in, against the same clicks on the idle
// window in the same run, and whether the numbers the page received end at exactly the total.
//
// A click is a real one (xdotool, through the X server and the window's own event loop) on the
// side bar, switching between the game and the account page; it counts as answered when the page
// has handled it and the next frame has begun (a capture listener, then requestAnimationFrame). The time runs from just before the
// click is sent. The launcher must accept --automation (the debug preset), since the page is read
// through WebDriver. The service runs at a lower priority than the launcher: it stands for a
// server on another machine.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/window_progress_bench.mjs
//   DM_LAUNCHER, DM_DEVSERVICE (default: build/debug), DM_BENCH_ROUNDS=3, DM_BENCH_GIB=1
import { execFileSync, spawn } from 'node:child_process'
import { createHash, randomFillSync } from 'node:crypto'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Driver, firstRunAnswered, isolatedEnv, sleep } from '../tests/window/webdriver.mjs'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const launcher = process.env.DM_LAUNCHER ?? join(root, 'build/debug/dunmarrow')
const devService = process.env.DM_DEVSERVICE ?? join(root, 'build/debug/tools/devservice/dm_devservice')
const rounds = Number(process.env.DM_BENCH_ROUNDS ?? 3)
const gib = Number(process.env.DM_BENCH_GIB ?? 1)
const goalMs = 100

const x = (...args) => execFileSync(args[0], args.slice(1), { encoding: 'utf8' })

// The development service with its demo game and `gib` GiB more in files of 64 MiB.
async function startService(work) {
  const demo = join(work, 'demo')
  const portFile = join(work, 'port')
  const hostFile = join(work, 'game-host')
  // At a lower priority: it stands for a server on another machine, whose work is not the window's.
  const proc = spawn('nice', ['-n', '10', devService, '--demo', demo, '--port-file', portFile, '--game-host-file', hostFile], { stdio: 'ignore' })
  for (let i = 0; i < 300 && !(existsSync(portFile) && existsSync(hostFile)); i++) await sleep(100)
  if (!existsSync(portFile)) throw new Error('the development service did not start')
  const block = Buffer.alloc(64 << 20)
  for (let i = 0; i < gib * 16; i++) {
    mkdirSync(join(demo, 'Data/bench'), { recursive: true })
    randomFillSync(block)
    writeFileSync(join(demo, `Data/bench/part${i}.pak`), block)
  }
  const origin = `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`
  return {
    env: { DM_API_URL: origin, DM_MANIFEST_URL: `${origin}/manifest.json`, DM_GAME_HOST: readFileSync(hostFile, 'utf8').trim() },
    stop: () => proc.kill(),
  }
}

function bytesBelow(folder) {
  if (!existsSync(folder)) return 0
  let n = 0
  for (const f of readdirSync(folder, { recursive: true, withFileTypes: true }))
    if (f.isFile()) n += statSync(join(f.parentPath ?? f.path, f.name)).size
  return n
}

// The page's side of the measurement: every click's handling and next frame, and the progress
// the page receives, through the same bridge and event as the page's own listener.
const probe = `
  window.__bench = { clicks: [], events: 0, max: 0, total: 0, lags: [] }
  // How late the page's own thread runs a 10 ms timer: what it spends elsewhere.
  let expected = performance.now() + 10
  setInterval(() => {
    const now = performance.now()
    window.__bench.lags.push([performance.timeOrigin + now, now - expected])
    expected = now + 10
  }, 10)
  document.addEventListener('pointerdown', () => {
    const handled = performance.timeOrigin + performance.now()
    requestAnimationFrame(() => window.__bench.clicks.push([handled, performance.timeOrigin + performance.now()]))
  }, true)
  const b = window.__DUNMARROW__
  const id = b.registerCallback((e) => {
    const [done, total] = e.payload
    window.__bench.events++
    window.__bench.max = Math.max(window.__bench.max, done)
    window.__bench.total = total
  })
  await b.invoke('plugin:event|listen', { event: 'progress', target: { kind: 'Any' }, handler: id })
  return true`

// Clicks on the side bar's Account and Game entries in turn, every `gapMs` while `more()`
// holds; the send times, in order.
const spots = [['85', '151'], ['78', '105']]
async function clickWhile(windowId, more, gapMs = 100, most = 1000) {
  const sent = []
  while (sent.length < most && more()) {
    const [left, top] = spots[sent.length % 2]
    sent.push(Date.now())
    x('xdotool', 'mousemove', '--window', windowId, left, top, 'click', '1')
    await sleep(gapMs)
  }
  return sent
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]
const quantile = (v, q) => [...v].sort((a, b) => a - b)[Math.max(0, Math.min(v.length - 1, Math.floor(q * v.length)))]

async function round(number) {
  const work = mkdtempSync(join(tmpdir(), 'dm-progress-bench-'))
  const service = await startService(work)
  const env = { ...isolatedEnv(), ...service.env }
  const games = join(firstRunAnswered(env).install_dir, 'game')
  const driver = await Driver.start(launcher, env)
  try {
    for (let i = 0; i < 100; i++) {
      if ((await driver.execute('return !!document.querySelector("aside button") && !!window.__DUNMARROW__')) === true) break
      await sleep(100)
    }
    await driver.execute(probe)
    let id = ''
    for (let i = 0; i < 100 && !id; i++) {
      try {
        id = x('xdotool', 'search', '--onlyvisible', '--name', '^Dunmarrow$').trim().split('\n').at(-1)
      } catch {}
      if (!id) await sleep(100)
    }
    if (!id) throw new Error('no window')
    await sleep(2000)  // the page's first check settles

    const idleSent = await clickWhile(id, () => true, 150, 20)
    await sleep(300)
    const idle = await driver.execute('return window.__bench.clicks.splice(0)')

    // The install, started by its own button, with clicks on the side until it ends.
    const total = await driver.execute(`
      const r = await window.__DUNMARROW__.invoke('check_updates')
      return r.pending_bytes ?? r.pendingBytes ?? null`)
    const started = Date.now()
    await driver.execute(`window.__bench.install = window.__DUNMARROW__.invoke('install', { force: false })
      .then(() => 'ok', (e) => String(e)); window.__bench.install.then((r) => { window.__bench.answer = r; window.__bench.answeredAt = Date.now() }); return true`)
    let answered = false
    const poll = setInterval(async () => {
      try {
        answered = (await driver.execute('return window.__bench.answer ?? null')) !== null
      } catch {}
    }, 200)
    while (bytesBelow(games) === 0 && Date.now() - started < 30000) await sleep(20)
    const busySent = await clickWhile(id, () => !answered)
    clearInterval(poll)
    await sleep(300)
    const after = await driver.execute('return window.__bench')
    const installSeconds = (after.answeredAt - started) / 1000
    const busy = after.clicks
    const lat = (sent, got) => got.slice(0, sent.length).map(([, frame], i) => frame - sent[i])
    if (process.env.DM_BENCH_DETAIL) {
      process.stderr.write(`install started at ${started} (ms since the epoch)\n`)
      const lags = after.lags.filter(([t]) => t >= started).map(([t, l]) => [t - started, l]).filter(([, l]) => l > 30)
      process.stderr.write(`page thread late by more than 30 ms at: ${lags.map(([t, l]) => `+${t.toFixed(0)}: ${l.toFixed(0)}`).join(', ')}\n`)
    }
    if (process.env.DM_BENCH_DETAIL)
      for (let i = 0; i < busySent.length; i++)
        process.stderr.write(`click ${i}: +${busySent[i] - started} ms after the start, handled after ${busy[i] ? (busy[i][0] - busySent[i]).toFixed(0) : '-'} ms, frame after ${busy[i] ? (busy[i][1] - busySent[i]).toFixed(0) : '-'} ms\n`)
    return {
      number,
      idle: lat(idleSent, idle),
      busy: lat(busySent, busy),
      missed: busySent.length - busy.length,
      clicks: busySent.length,
      events: after.events,
      max: after.max,
      total: after.total,
      expected: total,
      answer: after.answer,
      installSeconds,
      bytes: bytesBelow(games),
    }
  } finally {
    await driver.stop()
    service.stop()
    rmSync(work, { recursive: true, force: true })
    rmSync(env.HOME, { recursive: true, force: true })
  }
}

const results = []
for (let r = 1; r <= rounds; r++) {
  process.stderr.write(`round ${r} of ${rounds}\n`)
  results.push(await round(r))
}
const fmt = (ms) => (Number.isFinite(ms) ? `${ms.toFixed(0)} ms` : '-')
console.log(`\nclick answered during an install of ${gib} GiB, real window (${launcher}), ${rounds} rounds`)
console.log('| round | install | events | page ended at | clicks | idle: median / max | during install: median / p95 / max | goal |')
console.log('|---|---|---|---|---|---|---|---|')
let met = true
for (const r of results) {
  const exact = r.max === r.total && r.total === r.expected && r.answer === 'ok'
  const ok = r.busy.length > 0 && Math.max(...r.busy) <= goalMs && r.missed === 0 && exact
  met &&= ok
  console.log(`| ${r.number} | ${r.installSeconds.toFixed(2)} s, ${r.answer} | ${r.events} | ${r.max} of ${r.total}${exact ? ' (exact)' : ' (NOT exact)'} | ${r.clicks}${r.missed ? `, ${r.missed} unanswered` : ''} | ${fmt(median(r.idle))} / ${fmt(Math.max(...r.idle))} | ${fmt(median(r.busy))} / ${fmt(quantile(r.busy, 0.95))} / ${fmt(Math.max(...r.busy))} | ≤ ${goalMs} ms: ${ok ? 'met' : 'missed'} |`)
}
console.log(`\ngoal (every click answered within ${goalMs} ms, the page's numbers ending at exactly the total): ${met ? 'met' : 'missed'}`)
