// A player who clicks everything at once, in the real window against the development service:
// repairs while the demo game installs, folder picks (one held open past the web engine's idle
// time), install-folder changes, settings and status calls, page switches; and a window closed
// in the middle of an install. DM_STRESS_SECONDS sets how long the first runs: a short round of 30
// by default, 120 for its full length; DM_STRESS_HOLD_MS how long its first folder pick stays open.
// Every round makes every check, so a short run is a smaller sample of the same test.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { existsSync, mkdirSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { Driver, firstRunAnswered, isolatedEnv, patience, pidsOf, sleep, startDevService, test } from './webdriver.mjs'

const binary = process.env.DM_LAUNCHER
const devService = process.env.DM_DEVSERVICE
assert.ok(binary && devService, 'DM_LAUNCHER and DM_DEVSERVICE name the launcher and the development service')
assert.ok(process.env.DISPLAY, 'the window tests need a display (run under xvfb-run)')
const seconds = Number(process.env.DM_STRESS_SECONDS ?? 30)
// How long the first folder pick stays open: past the ten seconds after which the web engine
// replaces its idle script context.
const holdMs = Number(process.env.DM_STRESS_HOLD_MS ?? 11000)

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8' })
const alive = (pid) => pidsOf(binary).includes(pid)
const answered = (r) => 'value' in r || typeof r.error === 'string'

async function launch(t) {
  const service = await startDevService(devService, { chunkDelayMs: 5 })
  t.after(() => service.stop())
  const env = { ...isolatedEnv(), ...service.env }
  firstRunAnswered(env)
  const before = new Set(pidsOf(binary))
  const driver = await Driver.start(binary, env)
  t.after(() => driver.stop())
  await driver.waitForPage()
  const [pid] = pidsOf(binary).filter((p) => !before.has(p))
  assert.ok(pid, 'the launcher runs')
  return { driver, env, pid }
}

// Opens the folder picker as the settings page does, waits `holdMs` with it open, then types the
// folder into the real dialog and accepts it. Resolves to what the page's call answered.
async function pick(driver, pid, folder, holdMs = 0) {
  await driver.execute(`
    window.__dmPick = window.__DUNMARROW__.invoke('plugin:dialog|open', { options: { directory: true, multiple: false } })
      .then((value) => ({ value }), (error) => ({ error }))`)
  let id = ''
  for (let i = 0; i < 300 * patience && !id; i++) {
    try {
      const ids = x('xdotool', 'search', '--onlyvisible', '--pid', pid).trim().split('\n')
      id = ids.find((w) => x('xdotool', 'getwindowname', w).trim() !== 'Dunmarrow') ?? ''
    } catch {}
    if (!id) await sleep(100)
  }
  assert.ok(id, 'the folder picker appeared')
  if (holdMs) await sleep(holdMs)
  x('xdotool', 'windowfocus', '--sync', id)
  x('xdotool', 'key', '--window', id, 'ctrl+l')
  await sleep(150)
  x('xdotool', 'type', '--window', id, '--delay', '2', folder)
  // The entry may complete the name with a subfolder, selected: delete that before accepting.
  await sleep(400)
  x('xdotool', 'key', '--window', id, 'Delete')
  await sleep(100)
  x('xdotool', 'key', '--window', id, 'Return')
  return driver.execute('return await window.__dmPick')
}

// What the page sends after a folder pick and at a refresh, all at once.
const settingsCalls = (path) => `
  const { invoke } = window.__DUNMARROW__
  const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }))
  const [set, config, session, status, updates] = await Promise.all([
    settle(invoke('set_install_dir', { path: ${JSON.stringify(path)} })),
    settle(invoke('get_config')),
    settle(invoke('session')),
    settle(invoke('status')),
    settle(invoke('check_updates')),
  ])
  return { set, config, session, status, updates }`

test('minutes of installs, folder picks, settings calls and page switches: the launcher stays up and answers every call', async (t) => {
  const { driver, env, pid } = await launch(t)
  const a = join(env.HOME, 'A')
  const b = join(env.HOME, 'B')
  mkdirSync(a)
  mkdirSync(b)
  await driver.execute(`window.__dmInstalls = []`)

  const deadline = Date.now() + seconds * 1000
  let rounds = 0
  while (rounds === 0 || Date.now() < deadline) {
    // Repair, as the game and settings pages' buttons send it, while the last one may still run.
    await driver.execute(`
      window.__dmInstalls.push(window.__DUNMARROW__.invoke('install', { force: true })
        .then((value) => ({ value }), (error) => ({ error })))`)
    for (const folder of [a, '/proc/', b]) {
      // The first pick of the run stays open past the web engine's ten idle seconds.
      const picked = await pick(driver, pid, folder, rounds === 0 && folder === a ? holdMs : 0)
      assert.deepEqual(picked, { value: folder.replace(/\/$/, '') }, `the picker answers ${folder}`)
      const r = await driver.execute(settingsCalls(picked.value))
      // /proc exists, so it is taken; the installs into it then fail on their own.
      assert.deepEqual(r.set, { value: null })
      assert.ok('value' in r.config && r.config.value.install_dir, `get_config answers (${JSON.stringify(r.config)})`)
      for (const key of ['session', 'status', 'updates']) assert.ok(answered(r[key]), `${key}: ${JSON.stringify(r[key])}`)
    }
    // Every page, through the side bar's buttons.
    await driver.execute(`
      for (const button of document.querySelectorAll('nav button')) {
        button.click()
        await new Promise((r) => setTimeout(r, 50))
      }
      document.querySelector('nav button')?.click()`)
    rounds++
  }

  const installs = await driver.execute(`
    return await Promise.race([
      Promise.all(window.__dmInstalls),
      new Promise((r) => setTimeout(() => r('unanswered'), 60000)),
    ])`)
  assert.notEqual(installs, 'unanswered', 'every install was answered')
  for (const answer of installs) assert.ok(answered(answer), JSON.stringify(answer))
  assert.ok(installs.some((answer) => 'value' in answer), `at least one install completed (${JSON.stringify(installs)})`)
  assert.ok(alive(pid), 'the launcher is still running')
  t.diagnostic(`${rounds} rounds, ${installs.length} installs`)
})

// As a player does it, without automation: INSTALL on the game page, then the title bar's close
// button while the files still arrive.
test('closing the window during an install ends the launcher cleanly: nothing reaches the closed view', async (t) => {
  const service = await startDevService(devService, { chunkDelayMs: 20 })
  t.after(() => service.stop())
  const env = { ...isolatedEnv(), ...service.env }
  const games = firstRunAnswered(env).install_dir
  const launcher = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  launcher.stderr.on('data', (d) => (stderr += d))
  const exited = new Promise((resolve) => launcher.on('exit', (code, signal) => resolve({ code, signal })))
  t.after(() => launcher.exitCode === null && launcher.kill('SIGKILL'))

  let id = ''
  for (let i = 0; i < 300 * patience && !id; i++) {
    try {
      id = x('xdotool', 'search', '--onlyvisible', '--pid', String(launcher.pid), '--name', '^Dunmarrow$').trim().split('\n')[0]
    } catch {}
    if (!id) await sleep(100)
  }
  assert.ok(id, `the window appeared (exit status ${launcher.exitCode}, signal ${launcher.signalCode}, stderr: ${JSON.stringify(stderr.slice(-2000))})`)
  // The page's first check has to end before INSTALL is offered; its place on the card is fixed.
  const downloading = () => existsSync(games) && readdirSync(games, { recursive: true }).length > 0
  for (let i = 0; i < 100 && !downloading(); i++) {
    await sleep(200)
    x('xdotool', 'mousemove', '--window', id, '742', '369', 'click', '1')
  }
  assert.ok(downloading(), 'the install started')
  x('xdotool', 'mousemove', '--window', id, '936', '21', 'click', '1')
  t.diagnostic(`files at the close: ${readdirSync(games, { recursive: true }).join(' ')}`)
  // The timer is cleared once the launcher has ended: a pending one would hold the run open.
  let timer
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve('still running'), 60000 * patience)))
  const end = await Promise.race([exited, late]).finally(() => clearTimeout(timer))
  assert.deepEqual(end, { code: 0, signal: null }, stderr)
  assert.doesNotMatch(stderr, /CRITICAL|assertion|AddressSanitizer|runtime error/, stderr)
})
