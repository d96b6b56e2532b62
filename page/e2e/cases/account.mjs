// The account page: the form in both modes, its checks, a refused and a granted sign-in, and the
// signed-in view.
import { box, check, css, equal, until } from '../lib.mjs'
import { button, checkFrame, notSeeText, seeText } from '../probes.mjs'

const checkboxOrange = 'rgb(255, 162, 31)'

async function openAccount(open, T, options) {
  const opened = await open(options)
  await opened.page.locator('nav').getByRole('button', { name: T.navAccount, exact: true }).click()
  return opened
}

export default [
  {
    name: 'account-sign-in',
    async run({ open, T, once, shot }) {
      const { page } = await openAccount(open, T, { mock: 'ready' })
      await seeText(page, T.signIn)
      await checkFrame(page, { card: false })
      const remember = page.getByRole('checkbox')
      equal(await css(remember, 'accent-color'), checkboxOrange, 'checkbox colour')
      await once(async () => {
        check(await remember.isChecked(), 'remember is ticked at first')
        equal(await page.locator('#dm-pw').getAttribute('autocomplete'), 'current-password', 'password autocomplete')
      })
      await page.locator('#dm-id').fill('abc')
      await page.locator('#dm-pw').fill('secret')
      const submit = button(page, T.submitSignIn)
      // The typed text may load a face that moves the card; measure once it has.
      await page.evaluate(() => document.fonts.ready)
      const before = await box(submit)
      await page.locator('#dm-pw').press('Enter')
      await seeText(page, T.validateId)
      // The card grows upward: the button under the pointer stays where it was.
      equal(JSON.stringify(await box(submit)), JSON.stringify(before), 'the sign-in button after a message appeared')
      await shot(page, 'invalid')
      await page.locator('#dm-id').fill('oyuncu01')
      await page.locator('#dm-pw').fill('abc')
      await button(page, T.submitSignIn).click()
      await seeText(page, T.validatePassword)
      await notSeeText(page, T.validateId)
      // The fields take at most 10 and 16 characters.
      await once(async () => {
        await page.locator('#dm-id').fill('')
        await page.locator('#dm-id').pressSequentially('abcdefghijkl')
        equal(await page.locator('#dm-id').inputValue(), 'abcdefghij', 'account name typed past 10')
        await page.locator('#dm-pw').fill('')
        await page.locator('#dm-pw').pressSequentially('abcdefghijklmnopqrs')
        equal((await page.locator('#dm-pw').inputValue()).length, 16, 'password typed past 16')
      })
    },
  },
  {
    name: 'account-create',
    async run({ open, T, once, shot }) {
      const { page } = await openAccount(open, T, { mock: 'ready' })
      await button(page, T.toCreate).click()
      await seeText(page, T.create)
      await once(async () =>
        equal(await page.locator('#dm-pw').getAttribute('autocomplete'), 'new-password', 'password autocomplete'),
      )
      await page.locator('#dm-id').fill('oyuncu01')
      await page.locator('#dm-pw').fill('oyuncu01')
      await button(page, T.submitCreate).click()
      await seeText(page, T.validateSame)
      await shot(page, 'invalid')
    },
  },
  {
    name: 'account-refused',
    async run({ open, T, once, shot }) {
      // The preview refuses after half a second; the paused clock holds the form in between.
      const { page } = await openAccount(open, T, { mock: 'ready', clock: true })
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000)
      await page.locator('#dm-id').fill('oyuncu01')
      await page.locator('#dm-pw').fill('bofrum')
      await button(page, T.submitSignIn).click()
      const waiting = button(page, T.wait)
      await waiting.waitFor()
      check(await waiting.isDisabled(), 'the submit button is disabled while signing in')
      await page.clock.runFor(500)
      await seeText(page, T.badCredentials)
      await page.clock.resume()
      // The typed fields stay; switching the mode keeps the refusal's text.
      equal(await page.locator('#dm-id').inputValue(), 'oyuncu01', 'account name after a refusal')
      await shot(page)
      await button(page, T.toCreate).click()
      await seeText(page, T.badCredentials)
      // Another page clears it.
      await once(async () => {
        await page.locator('nav').getByRole('button', { name: T.navSettings, exact: true }).click()
        await page.locator('nav').getByRole('button', { name: T.navAccount, exact: true }).click()
        await seeText(page, T.signIn)
        await notSeeText(page, T.badCredentials)
        equal(await page.locator('#dm-id').inputValue(), '', 'account name after coming back')
      })
    },
  },
  {
    name: 'account-signed-in',
    async run({ open, T, shot }) {
      const { page } = await openAccount(open, T, { mock: 'loggedin' })
      await seeText(page, T.signedIn('oyuncu01'))
      await shot(page)
      await button(page, T.signOut).click()
      await seeText(page, T.signIn)
      await seeText(page, T.nobody)
    },
  },
  {
    name: 'account-sign-in-granted',
    each: false,
    async run({ open }) {
      const { page } = await open({ host: { login: { value: { id: 'Oyuncu02' } } } })
      await page.locator('nav').getByRole('button', { name: 'Account', exact: true }).click()
      await page.locator('#dm-id').fill('Oyuncu02')
      await page.locator('#dm-pw').fill(' with space ')
      await page.getByRole('checkbox').uncheck()
      await button(page, 'SIGN IN').click()
      await page.locator('aside').waitFor()
      await seeText(page, 'Oyuncu02')
      const calls = await until(
        () => page.evaluate(() => window.__fakeHost.calls.filter((c) => c.cmd === 'login')),
        'the login call',
      )
      equal(
        JSON.stringify(calls.map((c) => c.args)),
        JSON.stringify([{ id: 'Oyuncu02', password: ' with space ', create: false, remember: false }]),
        'login arguments',
      )
      await page.locator('nav').getByRole('button', { name: 'Account', exact: true }).click()
      await seeText(page, 'Sign out')
    },
  },
]
