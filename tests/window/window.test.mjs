// The real launcher window under a display, driven through WebDriver and read back from X.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createServer } from 'node:net'
import { Driver, firstRunAnswered, isolatedEnv, patience, pidsOf, sleep, test } from './webdriver.mjs'

const binary = process.env.DM_LAUNCHER
assert.ok(binary, 'DM_LAUNCHER names the launcher binary')
assert.ok(process.env.DISPLAY, 'the window tests need a display (run under xvfb-run)')

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8' })

// A loaded machine can take many seconds to start the web view; `why` tells what the launcher said
// when the window never came.
async function waitForWindow(pid, why = () => '') {
  for (let i = 0; i < 300 * patience; i++) {
    try {
      const ids = x('xdotool', 'search', '--onlyvisible', '--pid', String(pid), '--name', '^Dunmarrow$').trim()
      if (ids) return ids.split('\n')[0]
    } catch {}
    await sleep(100)
  }
  throw new Error(`the launcher window did not appear${why()}`)
}

// The visible windows with their processes and places, and the processes that run.
function screenList() {
  let windows = ''
  try {
    for (const w of x('xdotool', 'search', '--onlyvisible', '--name', '.').trim().split('\n')) {
      let pid = '?'
      try {
        pid = x('xdotool', 'getwindowpid', w).trim()
      } catch {}
      windows += `${w} ${x('xdotool', 'getwindowname', w).trim()} pid ${pid} ${JSON.stringify(geometry(w))}\n`
    }
  } catch {}
  return windows + x('ps', '-eo', 'pid,ppid,stat,etime,args')
}

function geometry(id) {
  const info = x('xwininfo', '-id', id)
  const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1])
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') }
}

test('the window opens undecorated at 960x620, centred, showing the page; closing it ends the process', async () => {
  const env = isolatedEnv()
  const launcher = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  launcher.stderr.on('data', (chunk) => (stderr += chunk))
  const exited = new Promise((resolve) => launcher.on('exit', (code) => resolve(code)))
  try {
    const id = await waitForWindow(
      launcher.pid,
      () => ` (exit status ${launcher.exitCode}, signal ${launcher.signalCode}, stderr: ${JSON.stringify(stderr.slice(-2000))})`,
    )
    const screen = x('xwininfo', '-root').match(/Width:\s+(\d+)[\s\S]*Height:\s+(\d+)/)
    const g = geometry(id)
    assert.equal(g.width, 960)
    assert.equal(g.height, 620)
    assert.equal(g.x, Math.floor((Number(screen[1]) - 960) / 2))
    assert.equal(g.y, Math.floor((Number(screen[2]) - 620) / 2))
    // Decorations off: the Motif hints say "no decorations".
    assert.match(x('xprop', '-id', id, '_MOTIF_WM_HINTS'), /=\s*0x2, 0x0/)
    // The window carries the emblem as its 32 by 32 icon.
    assert.match(x('xprop', '-id', id, '_NET_WM_ICON'), /Icon \(32 x 32\)/)

    // The page paints over the plain background fill.
    const out = mkdtempSync(join(tmpdir(), 'dm-shot-'))
    const shot = join(out, 'window.png')
    let colours = 1
    for (let i = 0; i < 50 && colours <= 1; i++) {
      await sleep(200)
      x('import', '-window', id, shot)
      colours = Number(x('identify', '-format', '%k', shot))
    }
    assert.ok(colours > 1, `the window shows only its background fill (${shot})`)
    if (process.env.DM_SCREENSHOT_DIR) {
      x('cp', shot, join(process.env.DM_SCREENSHOT_DIR, 'launcher-window.png'))
    }
    assert.ok(readFileSync(shot).length > 0)
  } finally {
    if (launcher.exitCode === null) launcher.kill()
  }
  await exited
})

test('page calls round-trip through the real window', async (t) => {
  const env = isolatedEnv()
  const before = new Set(pidsOf(binary))
  const driver = await Driver.start(binary, env)
  t.after(() => driver.stop())
  await driver.waitForPage()
  const calls = await driver.execute(`
    const { invoke } = window.__DUNMARROW__
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }))
    return {
      unknown: await settle(invoke('get_Config')),
      trailingBlank: await settle(invoke('status ')),
      acl: await settle(invoke('plugin:window|maximize')),
      mistyped: await settle(invoke('set_options', { dpiFix: 'yes' })),
      notObject: await settle(invoke('play', [1, 2])),
      version: await settle(invoke('plugin:app|version')),
      notSupported: await settle(invoke('plugin:menu|new')),
      openFile: await settle(invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })),
      label: window.__DUNMARROW__.metadata.currentWindow.label,
    }`)
  assert.deepEqual(calls.unknown, { error: 'command get_Config not found' })
  assert.deepEqual(calls.trailingBlank, { error: 'command status  not found' })
  assert.deepEqual(calls.acl, { error: 'Command plugin:window|maximize not allowed by ACL' })
  assert.deepEqual(calls.mistyped, { error: 'invalid args `dpiFix` for command `set_options`: expected a boolean' })
  assert.deepEqual(calls.notObject, { error: 'invalid args `language` for command `play`: expected a string' })
  assert.deepEqual(calls.version, { value: '0.0.2' })
  assert.match(calls.notSupported.error, /not supported/)
  assert.match(calls.openFile.error, /Not allowed to open url/)
  assert.equal(calls.label, 'main')

  // Malformed and oversized messages straight into the message handler: one clear answer each.
  const raw = await driver.execute(`
    const port = window.webkit.messageHandlers.dunmarrow
    // Every answer comes back as plain text in the reason of a rejection; a value would mean a
    // script value was made on the native side.
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error: JSON.parse(error.message) }))
    return {
      notJson: await settle(port.postMessage('{not json')),
      notString: await settle(port.postMessage(42)),
      noName: await settle(port.postMessage('{"args":{}}')),
      huge: await settle(port.postMessage(JSON.stringify({ cmd: 'status', args: { pad: 'x'.repeat(9 << 20) } }))),
    }`)
  assert.deepEqual(raw.notJson, { error: { ok: false, error: 'malformed message' } })
  assert.deepEqual(raw.notString, { error: { ok: false, error: 'malformed message: not a string' } })
  assert.deepEqual(raw.noName, { error: { ok: false, error: 'malformed message' } })
  assert.deepEqual(raw.huge, { error: { ok: false, error: 'message too large' } })

  // Events: a listener receives what is emitted to its event, and no longer after unlisten.
  const events = await driver.execute(`
    const { invoke, registerCallback } = window.__DUNMARROW__
    const seen = []
    const handler = registerCallback((e) => seen.push(e))
    const id = await invoke('plugin:event|listen', { event: 'ping', target: { kind: 'Any' }, handler })
    await invoke('plugin:event|emit', { event: 'ping', payload: [1, 2, 'a/b'] })
    await invoke('plugin:event|emit', { event: 'other', payload: 0 })
    await new Promise((r) => setTimeout(r, 200))
    await invoke('plugin:event|unlisten', { event: 'ping', eventId: id })
    await invoke('plugin:event|emit', { event: 'ping', payload: 'late' })
    await new Promise((r) => setTimeout(r, 200))
    return { id, seen }`)
  assert.deepEqual(events.seen, [{ event: 'ping', id: events.id, payload: [1, 2, 'a/b'] }])

  // The facilities' arguments: the first bad one is named, with the facility's command; none of
  // these calls does anything.
  const facilityArgs = [
    ['plugin:event|listen', [], 'event', 'expected an object of arguments'],
    ['plugin:event|emit_to', 'x', 'event', 'expected an object of arguments'],
    ['plugin:event|emit', { payload: 1 }, 'event', 'expected a string'],
    ['plugin:event|listen', { event: 'ping', handler: -1 }, 'handler', 'expected a callback id'],
    ['plugin:event|listen', { event: 'ping', handler: 2 ** 32 }, 'handler', 'expected a callback id'],
    ['plugin:event|unlisten', { event: 'ping' }, 'eventId', 'expected a listener id'],
    ['plugin:__channel__|fetch', {}, 'channel', 'expected a channel id'],
    ['plugin:__channel__|fetch', { channel: 1, index: 'a' }, 'index', 'expected a message index'],
    ['plugin:opener|open_url', { url: 5 }, 'url', 'expected a string'],
    ['plugin:updater|download_and_install', { rid: 2 ** 32, onEvent: '__DM_CHANNEL__:1' }, 'rid', 'expected an update resource id'],
    ['plugin:updater|download_and_install', { rid: 1, onEvent: 'channel 1' }, 'onEvent', 'expected a channel'],
    ['plugin:dialog|open', { options: [] }, 'options', 'expected an object'],
  ]
  const refused = await driver.execute(
    `const { invoke } = window.__DUNMARROW__
    const out = []
    for (const [name, args] of arguments[0]) out.push(await invoke(name, args).then((v) => ({ value: v }), (error) => ({ error })))
    return out`,
    [facilityArgs],
  )
  facilityArgs.forEach(([name, , key, why], i) =>
    assert.deepEqual(refused[i], { error: `invalid args \`${key}\` for command \`${name}\`: ${why}` }, name),
  )

  // Closing the window ends the launcher.
  const launched = pidsOf(binary).filter((p) => !before.has(p))
  assert.equal(launched.length, 1)
  await driver.execute(`await window.__DUNMARROW__.invoke('plugin:window|close', { label: 'main' }).catch(() => {})`).catch(() => {})
  for (let i = 0; i < 100 && pidsOf(binary).includes(launched[0]); i++) await sleep(100)
  assert.ok(!pidsOf(binary).includes(launched[0]), 'the launcher is still running after close')
})

test('the folder picker speaks the page\'s language, takes its theme, and sits centred within the launcher', async (t) => {
  const env = isolatedEnv()
  firstRunAnswered(env)
  const driver = await Driver.start(binary, env)
  t.after(() => driver.stop())
  await driver.waitForPage()
  const pid = Number(readFileSync(driver.pidFile, 'utf8'))
  const launcher = await waitForWindow(pid)
  const geometry = (id) => {
    const g = Object.fromEntries(x('xdotool', 'getwindowgeometry', '--shell', id).trim().split('\n').map((l) => l.split('=')))
    return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) }
  }
  const home = geometry(launcher)
  for (const [lang, theme, title, dark] of [
    ['tr', 'dark', 'Dunmarrow: bir klasör seçin', true],
    ['en', 'light', 'Dunmarrow: choose a folder', false],
  ]) {
    // As the page marks its document; the call carries exactly the page's options.
    await driver.execute(`
      document.documentElement.setAttribute('lang', '${lang}')
      document.documentElement.setAttribute('data-theme', '${theme}')
      window.__dmPick = window.__DUNMARROW__.invoke('plugin:dialog|open', { options: { directory: true, multiple: false } })
        .then((value) => ({ value }), (error) => ({ error }))`)
    let picker = ''
    for (let i = 0; i < 100 && !picker; i++) {
      try {
        const ids = x('xdotool', 'search', '--onlyvisible', '--pid', String(pid)).trim().split('\n')
        picker = ids.find((w) => x('xdotool', 'getwindowname', w).trim() !== 'Dunmarrow') ?? ''
      } catch {}
      if (!picker) await sleep(100)
    }
    assert.ok(picker, 'the folder picker appeared')
    await sleep(500)  // its first drawing
    assert.equal(x('xdotool', 'getwindowname', picker).trim(), title)
    const g = geometry(picker)
    assert.ok(g.width <= home.width && g.height <= home.height, `picker ${g.width}x${g.height} within ${home.width}x${home.height}`)
    assert.ok(Math.abs(g.x + g.width / 2 - (home.x + home.width / 2)) <= 2, 'centred across')
    assert.ok(Math.abs(g.y + g.height / 2 - (home.y + home.height / 2)) <= 2, 'centred down')
    const shot = join(mkdtempSync(join(tmpdir(), 'dm-shot-')), 'picker.png')
    x('import', '-window', picker, shot)
    if (process.env.DM_SCREENSHOT_DIR) x('cp', shot, join(process.env.DM_SCREENSHOT_DIR, `launcher-picker-${lang}-${theme}.png`))
    const brightness = Number(x('convert', shot, '-colorspace', 'gray', '-format', '%[fx:mean]', 'info:'))
    assert.equal(brightness < 0.5, dark, `mean brightness ${brightness}`)
    x('xdotool', 'windowfocus', '--sync', picker)
    x('xdotool', 'key', 'Escape')
    assert.deepEqual(await driver.execute('return await window.__dmPick'), { value: null })
  }
  // No warning of GTK's or of the settings store reached the launcher's error stream.
  await driver.stop()
  assert.doesNotMatch(readFileSync(join(env.HOME, 'launcher.stderr'), 'utf8'), /CRITICAL|WARNING \*\*/)
})

test('a view asked to close (the WebDriver session ends) closes the window and ends the launcher', async (t) => {
  const driver = await Driver.start(binary, isolatedEnv())
  t.after(() => driver.stop())
  await driver.waitForPage()
  const pid = Number(readFileSync(driver.pidFile, 'utf8'))
  // WebDriver closes the view before it ends the session; a view left open fails the request.
  await driver.request('DELETE', `/session/${driver.session}`)
  const ended = () => {
    try {
      return readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] === 'Z'
    } catch {
      return true
    }
  }
  for (let i = 0; i < 100 && !ended(); i++) await sleep(100)
  assert.ok(ended(), 'the launcher is still running after its view was closed')
})

test('without a display the launcher reports the failure and ends with a failure status', () => {
  const env = isolatedEnv()
  delete env.DISPLAY
  delete env.WAYLAND_DISPLAY
  let status = 0
  let stderr = ''
  try {
    execFileSync(binary, [], { env, encoding: 'utf8', stdio: ['ignore', 'ignore', 'pipe'] })
  } catch (e) {
    status = e.status
    stderr = e.stderr
  }
  assert.equal(status, 1)
  assert.match(stderr, /^error while running the application: cannot open the display\n$/)
})

test('the built page in the real window: the game page as it first shows', async (t) => {
  // A service that takes connections and never answers keeps the page's first check waiting.
  const silent = createServer(() => {})
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve))
  t.after(() => silent.close())
  const service = `http://127.0.0.1:${silent.address().port}`
  const env = { ...isolatedEnv(), DM_API_URL: service, DM_MANIFEST_URL: `${service}/manifest.json`, DM_GAME_HOST: '127.0.0.1' }
  // The first run is answered, so no dialog covers the game page.
  firstRunAnswered(env)
  const before = new Set(pidsOf(binary))
  const driver = await Driver.start(binary, env)
  t.after(() => driver.stop())

  const page = await driver.execute(`
    for (let i = 0; i < 100 && !document.querySelector('aside button'); i++) await new Promise((r) => setTimeout(r, 100))
    // Faces load once laid-out text first needs them, which a loaded machine may delay.
    const loaded = () => [...document.fonts].filter((f) => f.status === 'loaded').length
    for (let i = 0; i < 100 && loaded() < 4; i++) {
      await document.fonts.ready
      await new Promise((r) => setTimeout(r, 100))
    }
    const size = (q) => document.querySelector(q)?.getBoundingClientRect()
    return {
      bar: size('header')?.height,
      nav: size('nav')?.width,
      card: size('aside')?.width,
      main: document.querySelectorAll('aside button')[1]?.textContent,
      fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.weight).sort().join(),
      drag: document.querySelectorAll('[data-dm-drag-region]').length,
      theme: document.documentElement.dataset.theme,
      dialogs: document.querySelectorAll('[role=dialog]').length,
    }`)
  assert.equal(page.bar, 44)
  assert.equal(page.nav, 224)
  assert.equal(page.card, 340)
  assert.equal(page.drag, 2)
  assert.equal(page.theme, 'dark')
  assert.equal(page.dialogs, 0)
  // Every face the first screen uses loads under the launcher's content policy.
  assert.equal(page.fonts, '400,600,700,900')
  // The service never answers, so the first check is still under way: the main button says so.
  assert.equal(page.main, 'CHECKING')

  const [pid] = pidsOf(binary).filter((p) => !before.has(p))
  const id = await waitForWindow(pid)
  const shot = join(process.env.DM_SCREENSHOT_DIR ?? mkdtempSync(join(tmpdir(), 'dm-shot-')), 'launcher-game-page.png')
  let colours = 1
  for (let i = 0; i < 50 && colours <= 1000; i++) {
    await sleep(200)
    x('import', '-window', id, shot)
    colours = Number(x('identify', '-format', '%k', shot))
  }
  // On a failure, what else is on the screen and what runs: another window over this one?
  if (colours <= 1000) process.stderr.write(`window ${id} of ${pid}\n${screenList()}`)
  assert.ok(colours > 1000, `the window shows the drawn page (${shot})`)
})
