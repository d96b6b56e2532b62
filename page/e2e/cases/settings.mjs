// The settings page and the first-run dialog.
import { box, check, css, equal, until } from '../lib.mjs'
import { button, checkFrame, seeText, waitForCalls } from '../probes.mjs'

const checkboxOrange = 'rgb(255, 162, 31)'

async function openSettings(open, T, options) {
  const opened = await open(options)
  await opened.page.locator('nav').getByRole('button', { name: T.navSettings, exact: true }).click()
  await seeText(opened.page, T.settingsTitle)
  return opened
}

export default [
  {
    name: 'settings',
    async run({ open, T, v, shot }) {
      const { page } = await openSettings(open, T, { mock: 'ready' })
      await seeText(page, 'C:\\Users\\Oyuncu\\AppData\\Local\\Dunmarrow')
      await seeText(page, '1.0.0')
      await checkFrame(page, { card: false })
      const dpi = page.getByRole('checkbox')
      check(!(await dpi.isChecked()), 'the high-DPI box shows the loaded setting')
      equal(await css(dpi, 'accent-color'), checkboxOrange, 'checkbox colour')
      equal(
        await page
          .getByRole('button', { name: v.theme === 'dark' ? /Koyu|Dark/ : /Açık|Light/ })
          .getAttribute('aria-pressed'),
        'true',
        'the chosen theme',
      )
      await shot(page)
    },
  },
  {
    name: 'settings-switches',
    each: false,
    async run({ open }) {
      const { page } = await openSettings(
        open,
        { navSettings: 'Settings', settingsTitle: 'Settings' },
        { mock: 'ready' },
      )
      await page.getByRole('button', { name: 'Light', exact: true }).click()
      await until(() => page.evaluate(() => document.documentElement.dataset.theme === 'light'), 'the light theme')
      equal(await page.evaluate(() => localStorage.getItem('dm-theme')), 'light', 'stored theme')
      equal(await css(page.getByRole('checkbox'), 'accent-color'), checkboxOrange, 'checkbox colour after the switch')
      await page.getByRole('button', { name: 'Türkçe', exact: true }).click()
      await seeText(page, 'Ayarlar')
      await seeText(page, 'Yüksek DPI düzeltmesi')
      equal(await page.evaluate(() => document.documentElement.lang), 'tr', 'document language')
      equal(await page.getByRole('button', { name: 'Küçült', exact: true }).count(), 1, 'window button label follows')
      // Both choices survive a reload.
      await page.reload()
      await page.locator('nav').getByRole('button', { name: 'Ayarlar', exact: true }).waitFor()
      equal(
        await page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.lang].join()),
        'light,tr',
        'after a reload',
      )
    },
  },
  {
    name: 'settings-native',
    each: false,
    async run({ open }) {
      const folder = '/home/oyuncu/' + 'Very_Long_Folder_Name_Without_Any_Spaces_'.repeat(4) + 'Dunmarrow'
      const { page } = await openSettings(
        open,
        { navSettings: 'Settings', settingsTitle: 'Settings' },
        {
          host: {
            'get_config': { value: { install_dir: folder, dpi_fix: true, first_run_done: true } },
            'check_updates': {
              value: { game_version: '', pending_files: 0, pending_bytes: 0, exe_missing: false, fresh_install: false },
            },
            'plugin:dialog|open': { value: '/srv/games' },
            'set_install_dir': { error: 'game_running' },
            'set_options': { error: 'dpi_failed' },
          },
        },
      )
      // A long folder wraps inside its row; nothing widens the column or scrolls sideways.
      await seeText(page, folder)
      const card = page.getByText(folder).locator('xpath=ancestor::div[contains(@class,"rounded-2xl")]')
      check((await box(card)).width <= 560, 'the settings card keeps its width')
      const scroller = card.locator('xpath=../..')
      equal(await scroller.evaluate((el) => el.scrollWidth <= el.clientWidth), true, 'no sideways scrolling')
      await seeText(page, 'unknown')
      const dpi = page.getByRole('checkbox')
      check(await dpi.isChecked(), 'the high-DPI box shows dpi_fix')
      // A refused option leaves the box as loaded, without a message.
      await dpi.click()
      equal((await waitForCalls(page, 'set_options'))[0].args.dpiFix, false, 'dpiFix sent')
      await page.waitForTimeout(100)
      check(await dpi.isChecked(), 'the box keeps the loaded value after a refusal')
      // A refused folder is swallowed: the old one stays and nothing is reloaded.
      const configLoads = (await waitForCalls(page, 'get_config')).length
      await button(page, 'Change').click()
      equal((await waitForCalls(page, 'set_install_dir'))[0].args.path, '/srv/games', 'folder sent')
      await page.waitForTimeout(100)
      await seeText(page, folder)
      equal((await waitForCalls(page, 'get_config')).length, configLoads, 'settings loads after a refused folder')
    },
  },
  {
    name: 'settings-busy',
    each: false,
    async run({ open }) {
      const { page } = await open({
        host: {
          check_updates: {
            value: {
              game_version: '1.0.0',
              pending_files: 2,
              pending_bytes: 5000,
              exe_missing: false,
              fresh_install: false,
            },
          },
          install: 'hold',
        },
      })
      await page.locator('aside').getByRole('button', { name: 'UPDATE', exact: true }).click()
      await page.getByTestId('download').waitFor()
      await page.locator('nav').getByRole('button', { name: 'Settings', exact: true }).click()
      for (const name of ['Change', 'Repair files']) {
        const b = button(page, name)
        check(await b.isDisabled(), `${name} is disabled during a download`)
        equal(await css(b, 'opacity'), '0.4', `${name} opacity during a download`)
      }
    },
  },
  {
    name: 'first-run',
    async run({ open, T, v, once, shot }) {
      const { page } = await open({ mock: 'firstrun' })
      const dialog = page.getByRole('dialog')
      await dialog.waitFor()
      await seeText(page, T.firstRunTitle)
      const dpi = dialog.getByRole('checkbox')
      equal(await css(dpi, 'accent-color'), checkboxOrange, 'checkbox colour')
      await once(async () => {
        check(await dpi.isChecked(), 'the dialog box starts ticked')
        // The overlay covers the whole window, the title bar and its buttons included.
        const cover = await page.evaluate(() => {
          const close = document.querySelector('header button:last-child').getBoundingClientRect()
          const hit = document.elementFromPoint(close.x + close.width / 2, close.y + close.height / 2)
          const drag = document.elementFromPoint(300, 20)
          return [hit.closest('header') === null, drag.closest('header') === null]
        })
        equal(cover.join(), 'true,true', 'title bar covered')
      })
      await checkFrame(page)
      await shot(page)
      // Choosing the other language switches the dialog's texts at once.
      const other = v.lang === 'tr' ? 'English' : 'Türkçe'
      await dialog.getByRole('button', { name: other, exact: true }).click()
      await seeText(page, v.lang === 'tr' ? 'Welcome' : 'Hoş geldin')
      // The preview's settings never change, so the dialog stays after CONTINUE.
      await dialog.getByRole('button', { name: v.lang === 'tr' ? 'CONTINUE' : 'DEVAM', exact: true }).click()
      await page.waitForTimeout(100)
      equal(await page.getByRole('dialog').count(), 1, 'dialogs after continuing in the preview')
    },
  },
  {
    name: 'first-run-answered',
    each: false,
    async run({ open }) {
      const { page } = await open({
        host: { get_config: { value: { install_dir: '/g', dpi_fix: false, first_run_done: false } } },
      })
      await page.getByRole('dialog').waitFor()
      // set_options records the answer natively; the reloaded settings then say so.
      await page.evaluate(() =>
        window.__fakeHost.answer('get_config', { value: { install_dir: '/g', dpi_fix: true, first_run_done: true } }),
      )
      await page.getByRole('button', { name: 'CONTINUE', exact: true }).click()
      equal((await waitForCalls(page, 'set_options'))[0].args.dpiFix, true, 'dpiFix sent from the dialog')
      await page.getByRole('dialog').waitFor({ state: 'detached' })
      // The title bar can be reached again.
      await button(page, 'Close').click()
      await waitForCalls(page, 'plugin:window|close')
    },
  },
]
