// The game page in every phase, with the download panel's figures and the main button's states.
import { box, check, css, equal, until } from '../lib.mjs'
import {
  button,
  checkDragRegions,
  checkFrame,
  cutWithEllipsis,
  mainButton,
  notSeeText,
  repairLink,
  seeText,
  waitForCalls,
} from '../probes.mjs'

const longPath = 'Data/Textures/Characters/Dunmarrow_Elder_Boss_Armour_Diffuse_Highres_Final_v7.qel'

export default [
  {
    name: 'game-checking',
    async run({ open, T, shot }) {
      const { page } = await open({ host: { check_updates: 'hold' } })
      await mainButton(page, T.checking, false)
      await seeText(page, T.lineChecking)
      await checkFrame(page)
      // Inside the launcher the title bar shows its version.
      await seeText(page, 'v0.0.2')
      await shot(page)
    },
  },
  {
    name: 'game-ready',
    async run({ open, T, v, once, shot }) {
      const { page } = await open({ mock: 'ready' })
      const play = await mainButton(page, T.play, true)
      await seeText(page, T.lineReady)
      await seeText(page, T.version('1.0.0'))
      await seeText(page, T.online)
      await checkFrame(page)
      await button(page, T.minimize).waitFor()
      await button(page, T.close).waitFor()
      await once(async () => {
        await checkDragRegions(page)
        // Outside the launcher there is no version to show.
        equal(await page.locator('header span').count(), 0, 'version labels outside the shell')
      })
      const theme = await page.evaluate(() => document.documentElement.getAttribute('data-theme'))
      equal(theme, v.theme, 'data-theme of the root element')
      equal(await page.evaluate(() => document.documentElement.lang), v.lang, 'lang of the root element')
      if (v.theme === 'light') {
        equal(await css(page.locator('body'), 'background-color'), 'rgb(243, 238, 229)', 'light page background')
        equal(await css(play, 'background-color'), 'rgb(200, 95, 0)', 'light primary button')
        equal(await css(play, 'color'), 'rgb(255, 255, 255)', 'light primary button text')
      } else {
        equal(await css(page.locator('body'), 'background-color'), 'rgb(28, 26, 25)', 'dark page background')
        equal(await css(play, 'background-color'), 'rgb(255, 162, 31)', 'dark primary button')
      }
      await shot(page)
      // Play while signed out opens the account page with the sign-in request, sending nothing.
      await play.click()
      await seeText(page, T.loginRequired)
      equal(await page.locator('nav [aria-current="page"]').textContent(), T.navAccount, 'current page')
    },
  },
  // The preview scenarios that stop in a phase: what the card offers and says there.
  ...[
    { name: 'game-needs-update-fresh', mock: 'fresh', label: 'install', line: 'lineFresh', version: '1.0.0' },
    { name: 'game-needs-update', mock: 'update', label: 'update', line: 'lineUpdate', version: '1.0.1' },
    { name: 'game-repair-needed', mock: 'repair', label: 'repair', line: 'lineRepair', version: '1.0.0' },
  ].map(({ name, mock, label, line, version }) => ({
    name,
    async run({ open, T, shot }) {
      const { page } = await open({ mock })
      await mainButton(page, T[label], true)
      await seeText(page, T[line])
      await seeText(page, T.version(version))
      await shot(page)
    },
  })),
  {
    name: 'game-downloading',
    async run({ open, T, shot }) {
      const { page } = await open({ mock: 'update', clock: true })
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000)
      const pressed = await mainButton(page, T.update, true)
      const before = await box(pressed)
      await pressed.click()
      // The preview install reports every 90 ms in steps of 2 %: 25 steps in, it is half done.
      await page.clock.runFor(25 * 90)
      const panel = page.getByTestId('download')
      await until(async () => (await panel.textContent())?.includes('50%'), 'the download at 50 %')
      // The card grows upward: the button under the pointer stays where it was pressed.
      const after = await box(await mainButton(page, T.downloading, false))
      equal(JSON.stringify(after), JSON.stringify(before), 'the main button after the download panel appeared')
      await seeText(page, '91 MB / 182 MB')
      // Names follow at most once a second: the second file shows since 2160 ms, the third
      // (from 2250 ms) is held back.
      await seeText(page, 'Data/Anim_User.qel')
      await mainButton(page, T.downloading, false)
      check(await repairLink(page).isDisabled(), 'the repair link is disabled while downloading')
      await shot(page)
    },
  },
  {
    name: 'game-download-figures',
    each: false,
    async run({ open }) {
      const { page } = await open({
        host: {
          check_updates: {
            value: {
              game_version: '1.0.0',
              pending_files: 1,
              pending_bytes: 1000,
              exe_missing: false,
              fresh_install: false,
            },
          },
          install: 'hold',
        },
      })
      await until(() => page.evaluate(() => window.__fakeHost.listening('progress')), 'the progress subscription')
      await (await mainButton(page, 'UPDATE', true)).click()
      const panel = page.getByTestId('download')
      await panel.waitFor()
      const [percent, bytes] = await panel.locator('div').first().locator('span').all()
      equal(await percent.textContent(), '0%', 'percentage before the first event')
      equal(await bytes.textContent(), '0 B / 1 KB', 'byte line before the first event')

      await page.evaluate((p) => window.__fakeHost.emit('progress', [994, 1000, p]), longPath)
      await until(async () => (await percent.textContent()) === '99%', '99 % for 994 of 1000')
      equal(await bytes.textContent(), '994 B / 1 KB', 'byte line for 994 of 1000')

      // The name shown follows at most once a second; wait for the long one to show.
      const file = panel.locator('div').last()
      await page.waitForTimeout(1100)
      await page.evaluate((p) => window.__fakeHost.emit('progress', [994, 1000, p]), longPath)
      await until(async () => (await file.textContent()) === longPath, 'the long file name')
      check(await cutWithEllipsis(file), 'a long file name is cut with an ellipsis')
      equal((await box(page.locator('aside'))).width, 340, 'action card width with a long file name')

      await page.evaluate(() => window.__fakeHost.emit('progress', [1500, 1000, 'Data/Effect.qel']))
      await until(async () => (await percent.textContent()) === '100%', '100 % for more done than total')
      equal(await bytes.textContent(), '2 KB / 1 KB', 'byte line for more done than total')
      const fill = panel.locator('.bar-fill')
      await page.waitForTimeout(300) // the width moves over 200 ms
      equal((await box(fill)).width, (await box(fill.locator('..'))).width, 'a full bar for more done than total')

      // A failure text from the native side has no text of its own: the general one shows.
      await page.evaluate(() => window.__fakeHost.settle('install', { error: 'Permission denied (os error 13)' }))
      await seeText(page, 'Something went wrong.')
      await mainButton(page, 'TRY AGAIN', true)
      await notSeeText(page, '100%')
    },
  },
  {
    name: 'game-error',
    async run({ open, T, shot }) {
      const { page } = await open({ mock: 'error' })
      await mainButton(page, T.retry, true)
      await seeText(page, T.unreachable)
      await seeText(page, T.offline)
      const dot = page.getByTestId('server-dot')
      equal(await dot.locator('span').count(), 0, 'no ping ring while the server is down')
      const danger =
        (await page.evaluate(() => document.documentElement.dataset.theme)) === 'light'
          ? 'rgb(179, 58, 48)'
          : 'rgb(240, 132, 125)'
      equal(await css(dot, 'background-color'), danger, 'server-down dot colour')
      check(await repairLink(page).isEnabled(), 'the repair link works in the error phase')
      await shot(page)
    },
  },
  {
    name: 'game-running',
    async run({ open, T, shot }) {
      const { page } = await open({ mock: 'running' })
      await mainButton(page, T.running, false)
      await seeText(page, T.lineRunning)
      check(await repairLink(page).isDisabled(), 'the repair link is disabled while the game runs')
      await shot(page)
    },
  },
  {
    name: 'game-launching',
    async run({ open, T, v, shot }) {
      const { page } = await open({ host: { session: { value: { id: 'oyuncu01' } }, play: 'hold' } })
      await (await mainButton(page, T.play, true)).click()
      await mainButton(page, T.launching, false)
      check(await repairLink(page).isDisabled(), 'the repair link is disabled while launching')
      const [call] = await waitForCalls(page, 'play')
      equal(call.args.language, v.lang, 'language sent with play')
      await shot(page)
    },
  },
  {
    name: 'game-bad-answers',
    each: false,
    async run({ open }) {
      const longId = 'Averyveryverylongaccountnamethatnobodywouldtype'
      const { page } = await open({
        host: {
          'session': { value: { id: longId } },
          'check_updates': {
            value: { game_version: '', pending_files: 3, pending_bytes: 0, exe_missing: false, fresh_install: false },
          },
          'get_config': { error: 'io' },
          'plugin:app|version': { error: 'no version' },
          'plugin:updater|check': { error: 'network' },
        },
      })
      // needs-update with nothing to download: a blank status line, an enabled button.
      await mainButton(page, 'UPDATE', true)
      const info = page.locator('aside > div > div').first()
      equal(await info.textContent(), ' ', 'status line with no bytes and no version')
      check((await box(info)).height >= 16, 'the blank status line keeps its height')
      await seeText(page, longId)
      check(await cutWithEllipsis(page.locator('nav').getByText(longId)), 'a long account id is cut in the side bar')
      await checkFrame(page)
      // No settings, no version, no update: no dialog, no label, no banner.
      equal(await page.getByRole('dialog').count(), 0, 'first-run dialogs')
      equal(await page.locator('header span').count(), 0, 'version labels')
      await notSeeText(page, 'UPDATE AND RESTART')
    },
  },
]
