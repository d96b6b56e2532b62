// How long the real window takes to draw a page after the side bar switches to it: the game page
// and the account page in turn, on the idle window and again while an install runs (slowly, so
// that the download panel and its animated bar stay up the whole time). On a machine without a
// GPU the page is drawn in software on the page's own thread, so a page that costs long to draw
// holds back the next click as long.
//
// Each switch is a click on the side bar's button from a script; measured are the script's part
// (the click's handling and the views' update, up to the end of its microtasks) and the drawing:
// the frame after it, from its animation-frame callbacks to the first task after them (style,
// layout and paint). The launcher must accept --automation (the debug preset, or a release build
// configured with DM_AUTOMATION=ON).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/page_draw_bench.mjs
//   DM_LAUNCHER, DM_DEVSERVICE (default: build/debug), DM_BENCH_ROUNDS=3, DM_BENCH_SWITCHES=8
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Driver, firstRunAnswered, isolatedEnv, sleep, startDevService } from '../tests/window/webdriver.mjs'

const root = join(dirname(fileURLToPath(import.meta.url)), '..')
const launcher = process.env.DM_LAUNCHER ?? join(root, 'build/debug/dunmarrow')
const devService = process.env.DM_DEVSERVICE ?? join(root, 'build/debug/tools/devservice/dm_devservice')
const rounds = Number(process.env.DM_BENCH_ROUNDS ?? 3)
const switches = Number(process.env.DM_BENCH_SWITCHES ?? 8)

// In the page: `switches` visits to each of the two pages; for each, [page, script ms, drawing ms,
// whether the download panel was up].
const visits = `
  const frame = () => new Promise((r) => requestAnimationFrame(r))
  const [game, account] = document.querySelectorAll('nav button')
  const out = []
  for (let i = 0; i < ${switches} * 2; i++) {
    await frame()
    await new Promise((r) => setTimeout(r, 40))
    const to = i % 2 ? 'account' : 'game'
    const t0 = performance.now()
    ;(to === 'game' ? game : account).click()
    await Promise.resolve()
    const script = performance.now() - t0
    const drawn = await new Promise((done) => requestAnimationFrame(() => {
      const start = performance.now()
      setTimeout(() => done(performance.now() - start), 0)
    }))
    out.push([to, script, drawn, !!document.querySelector('[data-testid=download]')])
  }
  return out`

async function round() {
  const service = await startDevService(devService, { chunkDelayMs: 30 })
  const env = { ...isolatedEnv(), ...service.env }
  firstRunAnswered(env)
  const driver = await Driver.start(launcher, env)
  try {
    for (let i = 0; i < 100; i++) {
      if ((await driver.execute('return !!document.querySelector("nav button") && !!window.__DUNMARROW__')) === true) break
      await sleep(100)
    }
    await sleep(2500) // the page's first check settles
    const idle = await driver.execute(visits)
    await driver.execute(`window.__DUNMARROW__.invoke('install', { force: false }); return true`)
    await sleep(1000)
    const installing = await driver.execute(visits)
    const panelUp = installing.filter(([to, , , panel]) => to === 'game' && !panel).length === 0
    return { idle, installing, panelUp }
  } finally {
    await driver.stop()
    service.stop()
  }
}

const all = { idle: [], installing: [] }
let panelAlwaysUp = true
for (let r = 1; r <= rounds; r++) {
  process.stderr.write(`round ${r} of ${rounds}\n`)
  const got = await round()
  all.idle.push(...got.idle)
  all.installing.push(...got.installing)
  panelAlwaysUp &&= got.panelUp
}

const sorted = (v) => [...v].sort((a, b) => a - b)
const at = (v, q) => sorted(v)[Math.min(v.length - 1, Math.floor(q * v.length))]
const fmt = (ms) => `${ms.toFixed(0)} ms`
console.log(`\ndrawing a page after a switch, real window (${launcher}), ${rounds} rounds of ${switches} visits to each page`)
console.log('| window | page | script: median | drawing: median / p90 / max |')
console.log('|---|---|---|---|')
for (const state of ['idle', 'installing'])
  for (const page of ['game', 'account']) {
    const rows = all[state].filter(([to]) => to === page)
    const script = rows.map(([, s]) => s)
    const drawn = rows.map(([, , d]) => d)
    console.log(`| ${state} | ${page} | ${fmt(at(script, 0.5))} | ${fmt(at(drawn, 0.5))} / ${fmt(at(drawn, 0.9))} / ${fmt(Math.max(...drawn))} |`)
  }
if (!panelAlwaysUp) console.log('\nthe download panel was not up at every visit to the game page during the install: its rows are not comparable')
