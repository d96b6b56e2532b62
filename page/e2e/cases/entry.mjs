// The entry page as built: its form, and the whole page working under the launcher's policy.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { check, equal, pageDir } from '../lib.mjs'
import { seeText } from '../probes.mjs'

// The launcher's content policy with the script-src the shell adds (its own hashes left out).
const policy =
  "default-src 'self'; connect-src 'self' ipc:; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self'"

export default [
  {
    name: 'entry-page',
    each: false,
    async run() {
      const html = readFileSync(join(pageDir, 'dist', 'index.html'), 'utf8')
      check(/^<!doctype html>\s*<html lang="en">/i.test(html), 'an HTML5 document declared English')
      check(/<meta charset="UTF-8"/i.test(html), 'UTF-8')
      check(/<meta name="viewport" content="width=device-width, initial-scale=1.0"/.test(html), 'viewport')
      check(/<title>Dunmarrow<\/title>/.test(html), 'title')
      check(/<link rel="icon" type="image\/svg\+xml" href="\/[^"]+\.svg"/.test(html), 'the favicon')
      check(
        /<script type="module" crossorigin src="\/assets\/index-[^"]+\.js"><\/script>/.test(html),
        'the main script, a cross-origin module',
      )
      check(
        /<link rel="stylesheet" crossorigin href="\/assets\/index-[^"]+\.css">/.test(html),
        'the style sheet, cross-origin',
      )
      equal((html.match(/<script/g) ?? []).length, 1, 'scripts in the entry page')
      // The root holds the first screen as the views render it (their style attributes too).
      const outside = html.replace(/<div id="root"[\s\S]*<\/body>/, '')
      check(!/<style|\sstyle=/.test(outside), 'no inline style')
      check(
        /<body>\s*<div id="root" data-first-screen="dark en"><div class="stage">[\s\S]+<\/div>\s*<\/body>/.test(html),
        'the root holding the first screen',
      )
      check(/<nav[\s\S]+<aside/.test(html), 'the side bar and the game card in the markup')
    },
  },
  {
    name: 'entry-policy',
    each: false,
    async run({ open }) {
      const { page } = await open({ mock: 'ready', csp: policy })
      await seeText(page, 'PLAY')
      for (const name of ['Account', 'Settings', 'Game'])
        await page.locator('nav').getByRole('button', { name, exact: true }).click()
      await page.locator('aside').waitFor()
      const fonts = await page.evaluate(() =>
        [...document.fonts]
          .filter((f) => f.status === 'loaded')
          .map((f) => f.weight)
          .sort()
          .join(),
      )
      equal(fonts, '400,600,700,900', 'font faces loaded under the policy')
      equal((await page.evaluate(() => window.__violations)).join('; '), '', 'policy violations')
    },
  },
]
