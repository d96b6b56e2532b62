// Drives Debian's Chromium against the built page: every screen of the launcher in the preview
// scenarios and against a stand-in for the launcher's bridge. Each case's checks run once; a case
// that shows in every theme and language then looks again in the other three, reloading its page
// in each: the steps to each screenshot and the checks that differ by theme or language run
// again, the rest (`once`) does not. Screenshots go to e2e/out/. Usage: node e2e/run.mjs [name-filter]
import { rmSync } from 'node:fs'
import { openPage, outDir, reloadAs, shot, startBrowser, startPreview, variants } from './lib.mjs'
import { texts } from './texts.mjs'
import account from './cases/account.mjs'
import chrome from './cases/chrome.mjs'
import entry from './cases/entry.mjs'
import game from './cases/game.mjs'
import settings from './cases/settings.mjs'

const filter = process.argv[2] ?? ''
const cases = [...entry, ...game, ...chrome, ...account, ...settings].filter((c) => c.name.includes(filter))
// The full pass of each case starts in another variant than the last one's, so every variant is
// also seen from a page's first load and both languages' texts are checked along the flows.
const runs = cases.map((c, i) => {
  if (c.each === false) return { c, order: [{ theme: 'dark', lang: 'en' }] }
  const first = i % variants.length
  return { c, order: [...variants.slice(first), ...variants.slice(0, first)] }
})

rmSync(outDir, { recursive: true, force: true })
const server = await startPreview()
const browser = await startBrowser()
const env = { browser: browser.browser, url: server.url }

async function runOne({ c, order }) {
  const label = `${c.name} [${order.map((v) => `${v.theme} ${v.lang}`).join(', ')}]`
  const contexts = []
  const errors = []
  const started = Date.now()
  let opened = null
  let now = order[0]
  try {
    for (const [pass, v] of order.entries()) {
      now = v
      await c.run({
        v,
        T: texts[v.lang],
        // The checks that read the same in every variant, in the first pass only.
        once: (fn) => (pass === 0 ? fn() : undefined),
        async open(options) {
          if (opened) {
            await reloadAs(opened.page, v)
            return opened
          }
          opened = await openPage(env, { ...v, ...options })
          contexts.push(opened.context)
          opened.page.on('pageerror', (e) => errors.push(e.message))
          return opened
        },
        shot: (page, suffix) => shot(page, [c.name, suffix, v.theme, v.lang].filter(Boolean).join('-')),
      })
      if (errors.length) throw new Error(`script errors in the page: ${errors.join('; ')}`)
    }
    console.log(`ok    ${label} (${Date.now() - started} ms)`)
    return true
  } catch (e) {
    console.log(`FAIL  ${label}, in ${now.theme} ${now.lang}: ${e.message.split('\n')[0]}`)
    return false
  } finally {
    await Promise.all(contexts.map((x) => x.close()))
  }
}

// A few pages at a time; each run has its own browser context.
const results = []
let next = 0
async function worker() {
  while (next < runs.length) results.push(await runOne(runs[next++]))
}
await Promise.all(Array.from({ length: 4 }, worker))

await browser.close()
await server.close()
const failed = results.filter((r) => !r).length
console.log(`${results.length - failed} passed, ${failed} failed; screenshots in ${outDir}`)
process.exit(failed ? 1 : 0)
