// The window chrome: the update banner, the window buttons, the community button, the avatar.
import { check, css, equal } from '../lib.mjs'
import { button, checkFrame, seeText, waitForCalls } from '../probes.mjs'

const update = { rid: 7, version: '0.0.3', currentVersion: '0.0.2', date: null, body: null }

export default [
  {
    name: 'chrome-update-banner',
    async run({ open, T, once, shot }) {
      const { page } = await open({
        host: { 'plugin:updater|check': { value: update }, 'plugin:updater|download_and_install': 'hold' },
      })
      await seeText(page, T.updateAvailable('0.0.3'))
      await checkFrame(page)
      await shot(page)
      await button(page, T.updateInstall).click()
      const busy = button(page, T.updateInstalling)
      await busy.waitFor()
      check(await busy.isDisabled(), 'the banner button is disabled while updating')
      await once(async () => {
        const [call] = await waitForCalls(page, 'plugin:updater|download_and_install')
        equal(call.args.rid, 7, 'resource id of the update')
      })
      await shot(page, 'installing')
    },
  },
  {
    name: 'chrome-window-buttons',
    each: false,
    async run({ open }) {
      const { page } = await open({ host: {} })
      await button(page, 'Minimize').click()
      await button(page, 'Close').click()
      equal((await waitForCalls(page, 'plugin:window|minimize'))[0].args.label, 'main', 'window minimised')
      equal((await waitForCalls(page, 'plugin:window|close'))[0].args.label, 'main', 'window closed')
      await page.getByRole('button', { name: /Discord/ }).click()
      const [open_url] = await waitForCalls(page, 'plugin:opener|open_url')
      check(/^https:\/\//.test(open_url.args.url), `the community link is an https address: ${open_url.args.url}`)
      equal(Object.keys(open_url.args).join(), 'url', 'open_url arguments')
    },
  },
  {
    // In Turkish the capital of i is İ; the avatar letter is capitalised by style, so this
    // checks what is drawn: the avatar must look exactly like one holding that capital itself.
    name: 'chrome-avatar',
    async run({ open, v, shot }) {
      const { page } = await open({ host: { session: { value: { id: 'ikram01' } } } })
      await seeText(page, 'ikram01')
      const avatar = page.getByTestId('avatar')
      equal(await avatar.textContent(), 'i', 'avatar letter as stored')
      equal(
        await css(avatar, 'background-color'),
        v.theme === 'light' ? 'rgb(200, 95, 0)' : 'rgb(255, 162, 31)',
        'avatar colour',
      )
      const drawn = await avatar.screenshot()
      const drawnAs = async (letter) => {
        await avatar.evaluate((el, l) => {
          el.textContent = l
          el.style.textTransform = 'none'
        }, letter)
        return (await avatar.screenshot()).equals(drawn)
      }
      const dotted = await drawnAs('İ')
      const plain = await drawnAs('I')
      if (v.lang === 'tr') check(dotted && !plain, 'the avatar shows İ in Turkish')
      else check(plain && !dotted, 'the avatar shows I in English')
      await avatar.evaluate((el) => {
        el.textContent = 'i'
        el.style.textTransform = ''
      })
      await shot(page)
    },
  },
  {
    name: 'chrome-pages',
    each: false,
    async run({ open }) {
      const { page } = await open({ mock: 'ready' })
      const current = () => page.locator('nav [aria-current="page"]').textContent()
      equal(await current(), 'Game', 'page at start')
      await page.locator('nav').getByRole('button', { name: 'Settings', exact: true }).click()
      await seeText(page, 'High DPI fix')
      equal(await current(), 'Settings', 'page after choosing settings')
      equal(await page.locator('aside').count(), 0, 'the game card is gone with its page')
      await checkFrame(page, { card: false })
      await page.locator('nav').getByRole('button', { name: 'Game', exact: true }).click()
      await page.locator('aside').waitFor()
      equal(await current(), 'Game', 'page after choosing the game')
    },
  },
]
