// Signing in, staying signed in across a restart, signing out and a wrong password, in the real
// launcher window against the development service.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Driver, firstRunAnswered, isolatedEnv, pidsOf, sleep, test } from './webdriver.mjs'

const binary = process.env.DM_LAUNCHER
assert.ok(binary, 'DM_LAUNCHER names the launcher binary')
const devservice = process.env.DM_DEVSERVICE ?? join(dirname(binary), 'tools/devservice/dm_devservice')
const pageTexts = join(dirname(fileURLToPath(import.meta.url)), '../../page/src/texts')

// The page's own text table of one language, read from its source.
function texts(lang) {
  const table = {}
  const source = readFileSync(join(pageTexts, `${lang}.ts`), 'utf8')
  for (const [, key, value] of source.matchAll(/^\s*'([^']+)':\s*'((?:[^'\\]|\\.)*)',?\s*$/gm)) {
    table[key] = value.replace(/\\(.)/g, '$1')
  }
  return table
}

async function startService(home, args = []) {
  const portFile = join(home, 'service-port')
  rmSync(portFile, { force: true })
  const proc = spawn(devservice, ['--demo', join(home, 'demo'), '--port-file', portFile, ...args], { stdio: 'ignore' })
  for (let i = 0; i < 300 && !existsSync(portFile); i++) await sleep(100)
  assert.ok(existsSync(portFile), 'the development service did not start')
  const origin = `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`
  const ended = new Promise((resolve) => proc.on('exit', resolve))
  return { proc, origin, stop: () => (proc.kill(), ended) }
}

// What the web view shows, as WebDriver captures it.
async function screenshot(driver, name) {
  if (!process.env.DM_SCREENSHOT_DIR) return
  const png = await driver.request('GET', `/session/${driver.session}/screenshot`)
  writeFileSync(join(process.env.DM_SCREENSHOT_DIR, name), Buffer.from(png, 'base64'))
}

// The name the side bar's account box shows, once it shows `want` (or after about ten seconds).
function sideBarName(driver, want) {
  return driver.execute(`
    const name = () => document.querySelector('[data-testid=avatar]')?.nextElementSibling?.firstElementChild?.textContent
    for (let i = 0; i < 200 && name() !== ${JSON.stringify(want)}; i++) await new Promise((r) => setTimeout(r, 50))
    return name()`)
}

async function launch(env) {
  const before = new Set(pidsOf(binary))
  const driver = await Driver.start(binary, env)
  const loaded = await driver.execute(`
    for (let i = 0; i < 200 && !document.querySelector('[data-testid=avatar]'); i++) await new Promise((r) => setTimeout(r, 50))
    return document.querySelector('nav')?.textContent ?? ''`)
  const [pid] = pidsOf(binary).filter((p) => !before.has(p))
  return { driver, pid, loaded }
}

// The player closes the window, which ends the launcher.
async function close(launched) {
  await launched.driver
    .execute(`await window.__DUNMARROW__.invoke('plugin:window|close', { label: 'main' }).catch(() => {})`)
    .catch(() => {})
  await launched.driver.stop()
  for (let i = 0; i < 100 && pidsOf(binary).includes(launched.pid); i++) await sleep(100)
  assert.ok(!pidsOf(binary).includes(launched.pid), 'the launcher is still running')
}

test('the demo account signs in, stays signed in after a restart, and signs out; a wrong password is told', async (t) => {
  const env = isolatedEnv()
  const service = await startService(env.HOME)
  t.after(() => service.proc.kill())
  Object.assign(env, { DM_API_URL: service.origin, DM_MANIFEST_URL: `${service.origin}/manifest.json` })
  firstRunAnswered(env)
  const session = join(env.DM_ROOT, 'session.json')

  let launched = await launch(env)
  t.after(() => launched.driver.stop())
  const lang = launched.loaded.includes(texts('tr')['nav.account']) ? 'tr' : 'en'
  const text = texts(lang)
  const { driver } = launched
  assert.equal(await sideBarName(driver, text['session.none']), text['session.none'])

  await driver.click(`//nav//button[contains(., ${JSON.stringify(text['nav.account'])})]`)
  await driver.type(`//input[@id='dm-id']`, 'demo')
  await driver.type(`//input[@id='dm-pw']`, 'wrong-one')
  await driver.click(`//button[@type='submit']`)
  const alert = await driver.execute(`
    for (let i = 0; i < 200 && !document.querySelector('[role=alert]'); i++) await new Promise((r) => setTimeout(r, 50))
    return document.querySelector('[role=alert]')?.textContent`)
  assert.equal(alert, text['error.bad_credentials'])
  await screenshot(driver, 'account-bad-credentials.png')
  assert.ok(!existsSync(session))

  await driver.clear(`//input[@id='dm-pw']`)
  await driver.type(`//input[@id='dm-pw']`, 'dunmarrow')
  await driver.click(`//button[@type='submit']`)
  assert.equal(await sideBarName(driver, 'demo'), 'demo')
  await screenshot(driver, 'account-signed-in.png')
  const stored = readFileSync(session, 'utf8')
  assert.match(stored, /^\{"id":"demo","remember":"[A-Za-z0-9+/=]+"\}$/)
  assert.ok(!stored.includes('dunmarrow'))

  // Closed and started again: the remembered session is resumed.
  await close(launched)
  launched = await launch(env)
  assert.equal(await sideBarName(launched.driver, 'demo'), 'demo')

  await launched.driver.click(`//nav//button[contains(., ${JSON.stringify(text['nav.account'])})]`)
  await launched.driver.click(`//button[contains(., ${JSON.stringify(text['account.signOut'])})]`)
  assert.equal(await sideBarName(launched.driver, text['session.none']), text['session.none'])
  for (let i = 0; i < 50 && existsSync(session); i++) await sleep(100)
  assert.ok(!existsSync(session), 'session.json stays after signing out')

  // A new account, created from the same page.
  await launched.driver.click(`//button[contains(., ${JSON.stringify(text['account.toCreate'])})]`)
  await launched.driver.type(`//input[@id='dm-id']`, 'yeni01')
  await launched.driver.type(`//input[@id='dm-pw']`, 'parola12')
  await launched.driver.click(`//button[@type='submit']`)
  assert.equal(await sideBarName(launched.driver, 'yeni01'), 'yeni01')
  await close(launched)
})

test('a development service started again with its state file keeps the player signed in', async (t) => {
  const env = isolatedEnv()
  const state = join(env.HOME, 'service-state.json')
  let service = await startService(env.HOME, ['--state', state])
  t.after(() => service.proc.kill())
  const useService = () =>
    Object.assign(env, { DM_API_URL: service.origin, DM_MANIFEST_URL: `${service.origin}/manifest.json` })
  useService()
  firstRunAnswered(env)

  let launched = await launch(env)
  t.after(() => launched.driver.stop())
  const text = texts(launched.loaded.includes(texts('tr')['nav.account']) ? 'tr' : 'en')
  await launched.driver.click(`//nav//button[contains(., ${JSON.stringify(text['nav.account'])})]`)
  await launched.driver.type(`//input[@id='dm-id']`, 'demo')
  await launched.driver.type(`//input[@id='dm-pw']`, 'dunmarrow')
  await launched.driver.click(`//button[@type='submit']`)
  assert.equal(await sideBarName(launched.driver, 'demo'), 'demo')
  await close(launched)

  // Both the service and the launcher start again, as after a restart of ./dm run.
  await service.stop()
  const kept = readFileSync(state, 'utf8')
  assert.ok(!kept.includes('dunmarrow') && !kept.includes('kuzgun123'), 'the state file holds a password')
  service = await startService(env.HOME, ['--state', state])
  useService()
  launched = await launch(env)
  assert.equal(await sideBarName(launched.driver, 'demo'), 'demo')
  assert.ok(existsSync(join(env.DM_ROOT, 'session.json')), 'the remembered session was dropped')
  await close(launched)
})
