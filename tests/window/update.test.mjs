// The launcher's own update in the real window: the development service offers a newer launcher,
// the banner shows it, and its button installs it and restarts into the new file.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Driver, firstRunAnswered, isolatedEnv, sleep, test } from './webdriver.mjs'

const launcherBuild = process.env.DM_LAUNCHER
const devservice = process.env.DM_DEVSERVICE
const fixture = process.env.DM_UPDATE_FIXTURE
assert.ok(launcherBuild && devservice && fixture, 'DM_LAUNCHER, DM_DEVSERVICE and DM_UPDATE_FIXTURE name the programs')

const texts = {
  available: [/A new launcher version is ready: 0\.0\.3/, /Yeni launcher sürümü hazır: 0\.0\.3/],
  install: ['UPDATE AND RESTART', 'GÜNCELLE VE YENİDEN BAŞLAT'],
}

async function startService(t, work, fault) {
  const portFile = join(work, 'port')
  const args = ['--demo', join(work, 'demo'), '--port-file', portFile, '--update-version', '0.0.3', '--update-artifact', fixture]
  if (fault) args.push('--update-fault', fault)
  const service = spawn(devservice, args, { stdio: 'ignore' })
  t.after(() => service.kill())
  for (let i = 0; i < 600 && !existsSync(portFile); i++) await sleep(50)
  assert.ok(existsSync(portFile), 'the development service did not start')
  return `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`
}

// A copy of the built launcher in a folder of its own, started from there through WebDriver.
async function startLauncher(t, work, service) {
  const folder = join(work, 'install')
  mkdirSync(folder)
  const launcher = join(folder, 'dunmarrow')
  copyFileSync(launcherBuild, launcher)
  chmodSync(launcher, 0o750)
  const env = {
    ...isolatedEnv(),
    DM_UPDATE_URL: `${service}/launcher/latest.json`,
    DM_UPDATE_RECORD: join(work, 'started.jsonl'),
  }
  firstRunAnswered(env)
  const driver = await Driver.start(launcher, env)
  t.after(() => driver.stop())
  return { driver, launcher, folder, record: env.DM_UPDATE_RECORD }
}

// The banner's text and button, or null while it is not shown.
function bannerNow(driver) {
  return driver.execute(`
    const button = [...document.querySelectorAll('button')].find((b) => b.parentElement?.querySelector('span')?.textContent.includes('0.0.3'))
    return button ? { text: button.parentElement.textContent, button: button.textContent, disabled: button.disabled } : null`)
}

// Polls `probe` until `done` holds for its answer or a minute has passed; a loaded machine is slow.
async function waitFor(probe, done) {
  let value
  for (let i = 0; i < 300; i++) {
    value = await probe()
    if (done(value)) break
    await sleep(200)
  }
  return value
}

const banner = (driver) => waitFor(() => bannerNow(driver), (b) => b !== null)

async function press(driver) {
  const found = await driver.request('POST', `/session/${driver.session}/element`, { using: 'xpath', value: '//button[contains(., "0.0.3") or ../span[contains(., "0.0.3")]]' })
  const id = Object.values(found)[0]
  await driver.request('POST', `/session/${driver.session}/element/${id}/click`, {})
}

// What the player sees, as the web view paints it.
async function screenshot(driver, name) {
  if (!process.env.DM_SCREENSHOT_DIR) return
  // Only for a person to look at: a busy machine's failed shot fails no test.
  try {
    const png = await driver.request('GET', `/session/${driver.session}/screenshot`)
    writeFileSync(join(process.env.DM_SCREENSHOT_DIR, name), Buffer.from(png, 'base64'))
  } catch {}
}

test('the banner offers the newer launcher; its button installs it and restarts into it', async (t) => {
  const work = mkdtempSync(join(tmpdir(), 'dm-update-'))
  const service = await startService(t, work)
  const { driver, launcher, folder, record } = await startLauncher(t, work, service)
  const shown = await banner(driver)
  assert.ok(shown, 'the update banner shows')
  assert.ok(texts.available.some((re) => re.test(shown.text)), shown.text)
  assert.ok(texts.install.includes(shown.button), shown.button)
  assert.equal(shown.disabled, false)
  await screenshot(driver, 'launcher-update-banner.png')

  // The launcher may already be gone into its new file before the click is answered.
  await press(driver).catch(() => {})
  for (let i = 0; i < 1200 && !existsSync(record); i++) await sleep(100)
  assert.ok(existsSync(record), 'the new launcher was not started')
  const started = JSON.parse(readFileSync(record, 'utf8').trim().split('\n')[0])
  assert.equal(started.exe, launcher)
  assert.ok(started.args.includes('--automation'), JSON.stringify(started.args))
  assert.ok(readFileSync(launcher).equals(readFileSync(fixture)), 'the launcher file holds the new bytes')
  assert.equal(statSync(launcher).mode & 0o7777, 0o750)
  assert.deepEqual(readdirSync(folder), ['dunmarrow'])
})

test('an update with a bad signature is refused: the button is usable again and no file changed', async (t) => {
  const work = mkdtempSync(join(tmpdir(), 'dm-update-'))
  const service = await startService(t, work, 'bad_signature')
  const { driver, launcher, folder, record } = await startLauncher(t, work, service)
  const before = readFileSync(launcher)
  const shown = await banner(driver)
  assert.ok(shown, 'the update banner shows')
  // Busy while it checks again, downloads and verifies, then usable again: the page notes the
  // busy state the moment it shows, however short.
  await driver.execute(`
    window.__sawBusy = false
    new MutationObserver(() => {
      const button = [...document.querySelectorAll('button')].find((b) => b.parentElement?.querySelector('span')?.textContent.includes('0.0.3'))
      if (button?.disabled) window.__sawBusy = true
    }).observe(document.body, { subtree: true, attributes: true, childList: true })`)
  await press(driver)
  const after = await waitFor(
    async () => ({ ...(await bannerNow(driver)), sawBusy: await driver.execute('return window.__sawBusy') }),
    (b) => b.sawBusy && b.disabled === false,
  )
  assert.ok(after.sawBusy, 'the button never showed the busy state')
  assert.equal(after.disabled, false, JSON.stringify(after))
  assert.ok(texts.install.includes(after.button), after.button)
  assert.ok(readFileSync(launcher).equals(before), 'the launcher file changed')
  assert.deepEqual(readdirSync(folder), ['dunmarrow'])
  assert.equal(existsSync(record), false)
  await screenshot(driver, 'launcher-update-refused.png')
})
