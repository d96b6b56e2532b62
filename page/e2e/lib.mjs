// The pieces every run shares: the built page behind Vite's preview server, Debian's Chromium,
// a page opened in a given theme, language and preview scenario, and small checks.
import { mkdirSync, existsSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { preview } from 'vite'
import { installFakeHost, hostDefaults } from './fake-host.mjs'

const here = dirname(fileURLToPath(import.meta.url))
export const pageDir = join(here, '..')
export const outDir = join(here, 'out')

export const themes = ['dark', 'light']
export const langs = ['tr', 'en']
export const variants = themes.flatMap((theme) => langs.map((lang) => ({ theme, lang })))

export async function startPreview() {
  if (!existsSync(join(pageDir, 'dist', 'index.html'))) throw new Error('no built page: run npm run build first')
  const server = await preview({
    root: pageDir,
    logLevel: 'silent',
    preview: { host: '127.0.0.1', port: 0, strictPort: false, open: false },
  })
  return { url: server.resolvedUrls.local[0], close: () => server.close() }
}

// Playwright gives every launch a fresh profile folder of its own and removes it at close.
export async function startBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.DM_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--font-render-hinting=none',
    ],
  })
  return { browser, close: () => browser.close() }
}

// Opens the page at 960 by 620 like the launcher's window. `mock` picks a preview scenario;
// `host` instead runs the page against the fake bridge with these answers over the defaults.
// `csp` serves the entry page with that Content-Security-Policy header, as the launcher does.
export async function openPage(env, { theme, lang, mock, host, clock = false, csp }) {
  const context = await env.browser.newContext({
    viewport: { width: 960, height: 620 },
    deviceScaleFactor: 1,
    locale: 'en-US',
  })
  await context.addInitScript(
    ([t, l]) => {
      if (sessionStorage.getItem('dm-e2e-seeded')) return
      sessionStorage.setItem('dm-e2e-seeded', '1')
      localStorage.setItem('dm-theme', t)
      localStorage.setItem('dm-lang', l)
    },
    [theme, lang],
  )
  if (host) await context.addInitScript(installFakeHost, { ...hostDefaults, ...host })
  if (csp) {
    await context.route(/\/(\?.*)?$/, async (route) => {
      const response = await route.fetch()
      await route.fulfill({ response, headers: { ...response.headers(), 'content-security-policy': csp } })
    })
  }
  if (csp) {
    await context.addInitScript(() => {
      window.__violations = []
      document.addEventListener('securitypolicyviolation', (e) =>
        window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
      )
    })
  }
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(e.message))
  if (clock) await page.clock.install({ time: new Date('2026-01-05T10:00:00Z') })
  const query = mock ? `?mock=${encodeURIComponent(mock)}` : ''
  await page.goto(env.url + query)
  await page.locator('.stage').waitFor()
  await page.evaluate(() => document.fonts.ready)
  return { page, context, errors }
}

// The same page again in another theme and language: the stored choices changed, then a reload
// (the context's scripts, the fake bridge's answers and the preview scenario stay).
export async function reloadAs(page, { theme, lang }) {
  await page.evaluate(
    ([t, l]) => {
      localStorage.setItem('dm-theme', t)
      localStorage.setItem('dm-lang', l)
    },
    [theme, lang],
  )
  await page.reload()
  await page.locator('.stage').waitFor()
  await page.evaluate(() => document.fonts.ready)
}

export function shot(page, name) {
  mkdirSync(outDir, { recursive: true })
  return page.screenshot({ path: join(outDir, `${name}.png`), animations: 'disabled', caret: 'hide' })
}

export class CheckFailed extends Error {}

export function check(condition, message) {
  if (!condition) throw new CheckFailed(message)
}

export function equal(actual, expected, what) {
  if (actual !== expected)
    throw new CheckFailed(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`)
}

// Polls until `probe` gives a truthy value; the page's flows answer within milliseconds.
export async function until(probe, what, timeout = 5000) {
  const end = Date.now() + timeout
  for (;;) {
    const value = await probe()
    if (value) return value
    if (Date.now() > end) throw new CheckFailed(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 25))
  }
}

export async function box(locator) {
  const b = await locator.boundingBox()
  check(b, `no box for ${locator}`)
  return b
}

export function css(locator, property) {
  return locator.evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property)
}
