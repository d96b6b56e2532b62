// The real window with something else than a file at config.json: the window thread never waits
// on it, so the page's start-up call of get_config answers and the window stays responsive.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { closeSync, constants, mkdirSync, openSync } from 'node:fs'
import { join } from 'node:path'
import { Driver, isolatedEnv, sleep, test } from './webdriver.mjs'

const binary = process.env.DM_LAUNCHER
assert.ok(binary, 'DM_LAUNCHER names the launcher binary')
assert.ok(process.env.DISPLAY, 'the window tests need a display (run under xvfb-run)')

// `promise`, or a failure naming `what` when it has not settled within `ms`.
function within(promise, ms, what) {
  let timer
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms)
  })
  return Promise.race([promise, late]).finally(() => clearTimeout(timer))
}

test('with a FIFO at config.json the start-up get_config answers the defaults and the window answers', async (t) => {
  const env = isolatedEnv()
  mkdirSync(env.DM_ROOT, { recursive: true })
  const fifo = join(env.DM_ROOT, 'config.json')
  execFileSync('mkfifo', [fifo])
  // A launcher that waits on the FIFO anyway is let go by a writer that comes and goes, so that a
  // failure ends the test instead of hanging it.
  const release = () => {
    try {
      closeSync(openSync(fifo, constants.O_WRONLY | constants.O_NONBLOCK))
    } catch {}
  }
  let driver
  t.after(async () => {
    for (let i = 0; i < 20; i++, await sleep(100)) release()
    await driver?.stop()
  })
  driver = await within(Driver.start(binary, env), 30_000, 'the WebDriver session')
  const page = await within(
    driver.execute(`
      const has = (q) => !!document.querySelector(q)
      for (let i = 0; i < 150 && !(window.__DUNMARROW__ && has('[role=dialog]')); i++)
        await new Promise((r) => setTimeout(r, 100))
      const { invoke } = window.__DUNMARROW__
      return {
        dialog: has('[role=dialog]'),
        config: await invoke('get_config'),
        version: await invoke('plugin:app|version'),
      }`),
    20_000,
    'the page',
  )
  assert.equal(page.dialog, true, 'the first-run dialog shows: the start-up get_config answered, with the defaults')
  assert.deepEqual(page.config, { install_dir: env.DM_ROOT, dpi_fix: false, first_run_done: false })
  assert.equal(page.version, '0.0.2')
})
