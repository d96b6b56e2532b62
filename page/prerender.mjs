// Writes the page's first screen into the built index.html: React renders it here, in a DOM of
// jsdom's with no stored theme or language (the dark theme and English, as a first start shows),
// and the page hydrates it when its script runs. The fonts that screen uses are preloaded, so the
// first layout has them rather than the fallback font.
//
//   node prerender.mjs [dist]        after vite build
import { readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { JSDOM } from 'jsdom'
import { build } from 'vite'

const dist = resolve(process.argv[2] ?? 'dist')
const scratch = resolve('.first-screen')

await build({
  logLevel: 'warn',
  build: { ssr: 'src/first-screen.tsx', outDir: scratch, emptyOutDir: true, copyPublicDir: false },
})

const dom = new JSDOM('<!doctype html><html><body></body></html>', { url: 'http://localhost/' })
for (const name of ['window', 'document', 'navigator', 'localStorage', 'HTMLElement', 'Node'])
  Object.defineProperty(globalThis, name, { value: dom.window[name], configurable: true, writable: true })

let markup, look
try {
  const { renderFirstScreen } = await import(pathToFileURL(join(scratch, 'first-screen.js')).href)
  ;({ markup, look } = renderFirstScreen())
} finally {
  rmSync(scratch, { recursive: true, force: true })
}
if (!markup) throw new Error('prerender: the first screen rendered empty')

const page = join(dist, 'index.html')
const html = readFileSync(page, 'utf8')
const emptyRoot = '<div id="root"></div>'
if (!html.includes(emptyRoot)) throw new Error('prerender: no empty root element in index.html')
const fonts = readdirSync(join(dist, 'assets'))
  .filter((name) => name.endsWith('.ttf'))
  .map((name) => `    <link rel="preload" href="/assets/${name}" as="font" type="font/ttf" crossorigin>\n`)
  .join('')
writeFileSync(
  page,
  html
    .replace('  </head>', `${fonts}  </head>`)
    .replace(emptyRoot, `<div id="root" data-first-screen="${look}">${markup}</div>`),
)
console.log(
  `prerender: ${markup.length} bytes of first screen, ${fonts ? fonts.split('\n').length - 1 : 0} fonts preloaded`,
)
