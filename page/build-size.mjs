// Reports the built page's size the way the launcher stores it (every file Brotli-compressed at
// the highest quality, as tools/embed_page does) and fails when it outgrows its budget.
//
//   node build-size.mjs [dist]
import { brotliCompressSync, constants } from 'node:zlib'
import { readFileSync, readdirSync, statSync } from 'node:fs'
import { join, relative, extname } from 'node:path'

const MAIN_SCRIPT_LIMIT = 272_000 // plain bytes of the entry script
const STORED_TOTAL_LIMIT = 500_000 // Brotli bytes of all files together

const dist = process.argv[2] ?? 'dist'

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    return statSync(path).isDirectory() ? files(path) : [path]
  })
}

function stored(bytes, ext) {
  const mode = ext === '.ttf' || ext === '.woff' ? constants.BROTLI_MODE_FONT : constants.BROTLI_MODE_TEXT
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_MODE]: mode,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }).length
}

const html = readFileSync(join(dist, 'index.html'), 'utf8')
const entry = html.match(/<script type="module"[^>]*\ssrc="\/([^"]+)"/)?.[1]
if (!entry) {
  console.error('build-size: no module script in index.html')
  process.exit(1)
}

const rows = files(dist).map((path) => {
  const bytes = readFileSync(path)
  return {
    path: '/' + relative(dist, path).split('\\').join('/'),
    plain: bytes.length,
    stored: stored(bytes, extname(path)),
  }
})
rows.sort((a, b) => b.stored - a.stored)
for (const r of rows) console.log(`${String(r.stored).padStart(9)} ${String(r.plain).padStart(9)}  ${r.path}`)

const main = rows.find((r) => r.path === '/' + entry)
const total = rows.reduce((sum, r) => sum + r.stored, 0)
const plainTotal = rows.reduce((sum, r) => sum + r.plain, 0)
console.log(`${rows.length} files: ${total} bytes stored, ${plainTotal} plain`)
console.log(
  `main script ${main.path}: ${main.plain} bytes plain, ${main.stored} stored (limit ${MAIN_SCRIPT_LIMIT} plain)`,
)
console.log(`all files: ${total} bytes stored (limit ${STORED_TOTAL_LIMIT})`)

let ok = true
if (main.plain > MAIN_SCRIPT_LIMIT) {
  console.error(`build-size: the main script is ${main.plain} bytes, over ${MAIN_SCRIPT_LIMIT}`)
  ok = false
}
if (total > STORED_TOTAL_LIMIT) {
  console.error(`build-size: the page stores ${total} bytes, over ${STORED_TOTAL_LIMIT}`)
  ok = false
}
process.exit(ok ? 0 : 1)
