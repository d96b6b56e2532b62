// A player's whole road in the real launcher window, against the development service on loopback:
// sign in with the demo account, install the demo game, press Play; the fixture client runs, the
// page shows the game running and the server light on, and the next poll after the game server
// stops turns the light off.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createServer } from 'node:net'
import { Driver, firstRunAnswered, isolatedEnv, sleep, test, patience } from './webdriver.mjs'

const binary = process.env.DM_LAUNCHER
const devservice = process.env.DM_DEVSERVICE
assert.ok(binary && devservice, 'DM_LAUNCHER and DM_DEVSERVICE name the launcher and the development service')

async function until(what, probe, ms = 30_000) {
  const end = Date.now() + ms * patience
  for (;;) {
    const value = await probe()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(200)
  }
}

// A game server of the test's own on port 25100 of a loopback address nobody else uses.
async function gameServer() {
  for (let i = 0; i < 50; i++) {
    const host = `127.${1 + Math.floor(Math.random() * 254)}.${1 + Math.floor(Math.random() * 254)}.${1 + Math.floor(Math.random() * 254)}`
    const server = createServer((socket) => socket.destroy())
    const ok = await new Promise((resolve) => {
      server.once('error', () => resolve(false))
      server.listen(25100, host, () => resolve(true))
    })
    if (ok) return { host, server }
  }
  throw new Error('no free loopback address for the game server')
}

async function startService(work) {
  const portFile = join(work, 'port')
  const service = spawn(devservice, ['--demo', join(work, 'demo'), '--port-file', portFile, '--game-host-file', join(work, 'game-host')], {
    stdio: 'ignore',
  })
  await until('the development service', () => existsSync(portFile), 60_000)
  return { service, origin: `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}` }
}

const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex')

test('sign in, install and play in the real window; the server light follows the game server', { timeout: 300_000 * patience }, async (t) => {
  const work = mkdtempSync(join(tmpdir(), 'dm-play-'))
  const { service, origin } = await startService(work)
  t.after(() => service.kill())
  const game = await gameServer()
  t.after(() => game.server.close())

  const env = {
    ...isolatedEnv(),
    DM_API_URL: origin,
    DM_MANIFEST_URL: `${origin}/manifest.json`,
    DM_GAME_HOST: game.host,
    DM_TEST_CLIENT_RECORD: join(work, 'client.json'),
    // A client that a failed run leaves behind ends by itself.
    DM_TEST_CLIENT_LIFETIME: '120',
  }
  env.USERPROFILE = env.HOME
  const installDir = firstRunAnswered(env).install_dir
  const driver = await Driver.start(binary, env)
  let clientPid = null
  t.after(async () => {
    if (!clientPid && existsSync(env.DM_TEST_CLIENT_RECORD)) clientPid = JSON.parse(readFileSync(env.DM_TEST_CLIENT_RECORD, 'utf8')).pid
    if (clientPid) {
      try {
        process.kill(clientPid, 'SIGKILL')
      } catch {}
    }
    await driver.stop()
  })

  const find = (css) => driver.request('POST', `/session/${driver.session}/element`, { using: 'css selector', value: css })
  const click = async (css) => driver.request('POST', `/session/${driver.session}/element/${Object.values(await find(css))[0]}/click`, {})
  const type = async (css, text) =>
    driver.request('POST', `/session/${driver.session}/element/${Object.values(await find(css))[0]}/value`, { text })
  const mainButton = () => driver.execute(`return document.querySelectorAll('aside button')[1]?.textContent ?? ''`)
  const sideBar = () => driver.execute(`return document.querySelector('nav')?.parentElement?.textContent ?? ''`)

  // English, so the texts and the language files are the English ones.
  await until('the page', () => driver.execute(`return !!document.querySelector('aside button')`))
  await driver.execute(`localStorage.setItem('dm-lang', 'en'); setTimeout(() => location.reload(), 0)`)
  // A script that meets the reload's unload is asked again on the new page.
  const afterReload = (script) => () =>
    driver.execute(script).catch((e) => (/unload/.test(e.message) ? false : Promise.reject(e)))
  await until('the English page', afterReload(`return document.querySelector('nav')?.textContent.includes('Account') ?? false`))
  await until('the install button', async () => (await mainButton()).includes('INSTALL'), 60_000)

  // Sign in with the demo account from the account page.
  await driver.execute(`[...document.querySelectorAll('nav button')].find((b) => b.textContent.includes('Account')).click()`)
  await until('the sign-in form', () => driver.execute(`return !!document.querySelector('#dm-id')`))
  await type('#dm-id', 'demo')
  await type('#dm-pw', 'dunmarrow')
  await click('button[type=submit]')
  await until('the game page, signed in', async () => (await sideBar()).includes('demo') && (await mainButton()) !== '')

  await driver.execute(`document.querySelectorAll('aside button')[1].click()`)
  await until('the installed game', async () => (await mainButton()).includes('PLAY'), 120_000)

  await driver.execute(`document.querySelectorAll('aside button')[1].click()`)
  const record = await until('the client to start', () => existsSync(env.DM_TEST_CLIENT_RECORD) && JSON.parse(readFileSync(env.DM_TEST_CLIENT_RECORD, 'utf8')))
  clientPid = record.pid
  const bin = join(installDir, 'game', 'bin')
  assert.equal(record.cwd, bin)
  assert.deepEqual(record.args.slice(0, 8), ['-Publisher', 'QZ', '-Language', 'TR', '-ServerGroup', 'DM_PROD', '-LoginID', 'demo'])
  assert.equal(record.args[8], '-LoginOTP')
  assert.match(record.args[9], /^.{4,}$/)
  for (const name of ['YorlDB_Static2.qel', 'fontconfig.ini', 'Sound.qel'])
    assert.equal(record.language_files[name], sha256(join(installDir, 'game', 'lang', 'en', name)), name)
  assert.ok(existsSync(join(env.HOME, 'Documents', 'Quellborn', 'Config', 'Config.ini')))

  await until('the game running', async () => (await mainButton()).includes('GAME RUNNING'), 20_000)
  assert.match(await sideBar(), /Server online/)
  if (process.env.DM_SCREENSHOT_DIR) {
    const shot = await driver.request('GET', `/session/${driver.session}/screenshot`)
    writeFileSync(join(process.env.DM_SCREENSHOT_DIR, 'launcher-game-running.png'), Buffer.from(shot, 'base64'))
  }

  // The game server goes away: the next 30-second poll shows it.
  await new Promise((resolve) => game.server.close(resolve))
  await until('the server light to go off', async () => (await sideBar()).includes('Server offline'), 40_000)
  assert.match(await mainButton(), /GAME RUNNING/)
})
