// Reads of the page that several runs make: the frame's measures, the main button, texts.
import { box, check, equal, until } from './lib.mjs'

export async function checkFrame(page, { card = true } = {}) {
  equal((await box(page.locator('header'))).height, 44, 'title bar height')
  equal((await box(page.locator('nav'))).width, 224, 'side bar width')
  if (card) equal((await box(page.locator('aside'))).width, 340, 'action card width')
}

export function button(page, name) {
  return page.getByRole('button', { name, exact: true })
}

// Waits for the main button to read `label`, then checks whether it can be pressed.
export async function mainButton(page, label, enabled) {
  const b = page.locator('aside').getByRole('button', { name: label, exact: true })
  await b.waitFor()
  equal(await b.isEnabled(), enabled, `"${label}" enabled`)
  return b
}

export async function seeText(page, text) {
  await page.getByText(text, { exact: true }).first().waitFor()
}

export async function notSeeText(page, text) {
  equal(await page.getByText(text, { exact: true }).count(), 0, `count of "${text}"`)
}

export function repairLink(page) {
  return page.locator('aside button').last()
}

// True when the element's text is cut: one line, an ellipsis, and more text than room.
export async function cutWithEllipsis(locator) {
  return locator.evaluate((el) => {
    const s = getComputedStyle(el)
    return (
      s.textOverflow === 'ellipsis' &&
      s.whiteSpace === 'nowrap' &&
      s.overflow === 'hidden' &&
      el.scrollWidth > el.clientWidth
    )
  })
}

export async function waitForCalls(page, cmd, count = 1) {
  return until(
    () =>
      page.evaluate(
        ([c, n]) =>
          window.__fakeHost.calls.filter((x) => x.cmd === c).length >= n
            ? window.__fakeHost.calls.filter((x) => x.cmd === c)
            : null,
        [cmd, count],
      ),
    `${count} call(s) of ${cmd}`,
  )
}

export async function checkDragRegions(page) {
  const marked = await page.evaluate(() =>
    [...document.querySelectorAll('[data-dm-drag-region]')].map((el) => ({
      tag: el.tagName,
      value: el.getAttribute('data-dm-drag-region'),
      parentIsHeader: el.parentElement?.tagName === 'HEADER',
      firstChild: el.parentElement?.firstElementChild === el,
    })),
  )
  equal(marked.length, 2, 'elements marked as drag region')
  check(marked[0].tag === 'HEADER' && marked[0].value === 'true', 'the title bar is a drag region')
  check(
    marked[1].parentIsHeader && marked[1].firstChild && marked[1].value === 'true',
    "the title bar's left group is a drag region",
  )
}
