// The real window during an install of about 1 GiB from the development service: how soon a
// click is answered while the progress events stream in, against the same clicks on the idle
// window in the same run, and whether the numbers the page received end at exactly the total.
//
// A click is a real one (xdotool, through the X server and the window's own event loop) on the
// side bar, switching between the game and the account page; it counts as answered when the page
// has handled it and the next frame has begun (a capture listener, then requestAnimationFrame).
// Two times for each click, each in its own column:
// - "from sent": from just before xdotool is started, so xdotool's own start (tens of ms on a
//   loaded machine) is inside;
// - "from X server": from the X server's time of the click, which the window's toolkit passes on
//   as the DOM event's time stamp (checked in each round with a click sent while the launcher is
//   stopped, and set against the page's clock from the idle clicks). This is what a player meets,
//   and the goal is judged on it where the check holds.
// The launcher must accept --automation (the debug preset, or a release build configured with
// DM_AUTOMATION=ON), since the page is read through WebDriver. The service runs at a lower
// priority than the launcher: it stands for a server on another machine.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/window_progress_bench.mjs
//   DM_LAUNCHER, DM_DEVSERVICE (default: build/debug), DM_BENCH_ROUNDS=3, DM_BENCH_GIB=1,
//   DM_BENCH_DETAIL=1 (each click's times, the deliveries of events, the page thread's delays)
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
const goalP95Ms = 50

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
  document.addEventListener('pointerdown', (e) => {
    const handled = performance.timeOrigin + performance.now()
    const stamped = performance.timeOrigin + e.timeStamp
    requestAnimationFrame(() => window.__bench.clicks.push([handled, performance.timeOrigin + performance.now(), stamped]))
  }, true)
  const b = window.__DUNMARROW__
  // Each delivery of events runs as one script: its events and how long it ran, for the detail.
  window.__bench.runs = []
  let run = null
  const id = b.registerCallback((e) => {
    const [done, total] = e.payload
    if (!run) {
      run = [performance.timeOrigin + performance.now(), 0, 0]
      window.__bench.runs.push(run)
      queueMicrotask(() => { run[2] = performance.timeOrigin + performance.now() - run[0]; run = null })
    }
    run[1]++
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
  const exited = []
  while (sent.length < most && more()) {
    const [left, top] = spots[sent.length % 2]
    sent.push(Date.now())
    x('xdotool', 'mousemove', '--window', windowId, left, top, 'click', '--delay', '0', '1')
    exited.push(Date.now())
    await sleep(gapMs)
  }
  return { sent, exited }
}

// The page's time stamps of input events stand off its own clock by an amount fixed for the
// page's life (6 to 18 ms later in the runs so far; the engine's doing, its cause not pinned down).
// Found from the idle clicks, each of which reached the X server after its xdotool started and
// before both its exit and the page's handling of it. The offset is taken as small as those allow,
// which places each click as late as possible: it errs towards shorter latencies by the time
// xdotool takes to exit after sending (about 5 ms here), at most by `width`. Null when the clicks
// disagree.
function stampOffset({ sent, exited }, got) {
  let lo = -Infinity
  let hi = Infinity
  got.forEach(([handled, , stamped], i) => {
    lo = Math.max(lo, stamped - Math.min(exited[i], handled))
    hi = Math.min(hi, stamped - sent[i])
  })
  return got.length > 0 && lo <= hi ? { offset: lo, width: hi - lo } : null
}

// Whether a click's DOM time stamp is the X server's time of the click (which the window's toolkit
// passes on with the event) and not when the window got round to it: one click sent while the
// launcher's process is stopped for `holdMs`. Returns how long the stamp says the click waited.
async function stampCheck(driver, windowId, offset, holdMs = 300) {
  const pid = Number(readFileSync(driver.pidFile, 'utf8'))
  const before = Date.now()
  process.kill(pid, 'SIGSTOP')
  try {
    x('xdotool', 'mousemove', '--window', windowId, ...spots[0], 'click', '--delay', '0', '1')
    await sleep(holdMs)
  } finally {
    process.kill(pid, 'SIGCONT')
  }
  let got = []
  for (let i = 0; i < 50 && got.length === 0; i++) {
    await sleep(50)
    got = await driver.execute('return window.__bench.clicks.splice(0)')
  }
  x('xdotool', 'mousemove', '--window', windowId, ...spots[1], 'click', '--delay', '0', '1')
  await sleep(300)
  await driver.execute('return window.__bench.clicks.splice(0)')
  if (got.length !== 1) return null
  const [handled, , stamped] = got[0]
  const server = stamped - offset
  return server >= before && handled - server >= holdMs ? handled - server : null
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
    const offset = stampOffset(idleSent, idle)
    const stampHeld = offset && (await stampCheck(driver, id, offset.offset))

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
    const lat = ({ sent }, got) => got.slice(0, sent.length).map(([, frame], i) => frame - sent[i])
    const fromServer = (got) => (offset ? got.map(([, frame, stamped]) => frame - (stamped - offset.offset)) : [])
    if (process.env.DM_BENCH_DETAIL) {
      const monotonic = Number(process.hrtime.bigint() / 1000000n) - Date.now()
      process.stderr.write(`install started at ${started} ms since the epoch, ${started + monotonic} ms of the monotonic clock (the X server's)\n`)
      process.stderr.write(`the page's event time stamps stand ${offset ? `${offset.offset.toFixed(1)} ms (within ${offset.width.toFixed(1)} ms)` : 'an unknown amount'} off its clock\n`)
      const runs = after.runs.filter(([t]) => t >= started).map(([t, n, ms]) => `+${(t - started).toFixed(0)}: ${n} in ${ms.toFixed(0)} ms`)
      process.stderr.write(`deliveries of events (${runs.length}): ${runs.join(', ')}\n`)
      const lags = after.lags.filter(([t]) => t >= started).map(([t, l]) => [t - started, l]).filter(([, l]) => l > 30)
      process.stderr.write(`page thread late by more than 30 ms at: ${lags.map(([t, l]) => `+${t.toFixed(0)}: ${l.toFixed(0)}`).join(', ')}\n`)
    }
    if (process.env.DM_BENCH_DETAIL)
      for (let i = 0; i < busySent.sent.length; i++) {
        const t0 = busySent.sent[i]
        const c = busy[i]
        const after = (t) => (c && offset ? (t - t0).toFixed(0) : '-')
        process.stderr.write(`click ${i}: +${t0 - started} ms after the start, xdotool exited after ${busySent.exited[i] - t0} ms, at the X server after ${after(c?.[2] - offset?.offset)} ms, handled after ${after(c?.[0])} ms, frame after ${after(c?.[1])} ms\n`)
      }
    return {
      number,
      idle: lat(idleSent, idle),
      busy: lat(busySent, busy),
      stampHeld,
      idleServer: fromServer(idle),
      busyServer: fromServer(busy),
      offset,
      missed: busySent.sent.length - busy.length,
      clicks: busySent.sent.length,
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
const spread = (v) => `${fmt(median(v))} / ${fmt(quantile(v, 0.95))} / ${fmt(Math.max(...v))}`
// A player's click reaches the X server at once; xdotool's own start (a process started on a
// loaded machine) is the benchmark's. So the goal is judged from the X server's time of the click
// wherever the round showed that the page's time stamp is that time.
const stamped = results.every((r) => r.stampHeld !== null)
console.log(`\nclick answered during an install of ${gib} GiB, real window (${launcher}), ${rounds} rounds`)
console.log('Each click is answered at the first frame begun after the page handled its pointerdown. "from sent": from just')
console.log('before xdotool is started, so its start is inside; "from X server": from the time the X server gave the click')
console.log(`(the event's time stamp, less its offset from the page's clock: ${results.map((r) => (r.offset ? `${r.offset.offset.toFixed(0)} ms within ${r.offset.width.toFixed(0)} ms` : '-')).join('; ')}).`)
console.log(`Checked each round by a click sent while the launcher was stopped for 300 ms: ${stamped ? 'the stamp held it' : 'NOT confirmed'} (${results.map((r) => fmt(r.stampHeld)).join(', ')} from the X server to the page).`)
console.log(`The goal is judged on ${stamped ? '"from X server", what a player meets' : '"from sent"'}.`)
console.log('| round | install | events | page ended at | clicks | idle from sent: median / max | idle from X server: median / max | install, from sent: median / p95 / max | install, from X server: median / p95 / max | goal |')
console.log('|---|---|---|---|---|---|---|---|---|---|')
let met = true
for (const r of results) {
  const exact = r.max === r.total && r.total === r.expected && r.answer === 'ok'
  const judged = stamped ? r.busyServer : r.busy
  const ok =
    judged.length > 0 && Math.max(...judged) <= goalMs && quantile(judged, 0.95) <= goalP95Ms && r.missed === 0 && exact
  met &&= ok
  console.log(`| ${r.number} | ${r.installSeconds.toFixed(2)} s, ${r.answer} | ${r.events} | ${r.max} of ${r.total}${exact ? ' (exact)' : ' (NOT exact)'} | ${r.clicks}${r.missed ? `, ${r.missed} unanswered` : ''} | ${fmt(median(r.idle))} / ${fmt(Math.max(...r.idle))} | ${fmt(median(r.idleServer))} / ${fmt(Math.max(...r.idleServer))} | ${spread(r.busy)} | ${spread(r.busyServer)} | max ≤ ${goalMs} ms, p95 ≤ ${goalP95Ms} ms: ${ok ? 'met' : 'missed'} |`)
}
console.log(`\ngoal (every click answered within ${goalMs} ms and 95 % within ${goalP95Ms} ms, the page's numbers ending at exactly the total): ${met ? 'met' : 'missed'}`)
