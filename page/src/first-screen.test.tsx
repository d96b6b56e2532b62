// @vitest-environment jsdom
// The markup written into index.html at build time must be what the page renders on its first
// frame: hydrating it keeps every node and raises no mismatch.
import { StrictMode, act } from 'react'
import { hydrateRoot } from 'react-dom/client'
import { expect, it } from 'vitest'
import { renderFirstScreen } from './first-screen'
import { LauncherApp } from './views/LauncherApp'

// As the testing library does for its own renders.
;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

it('hydrates the first screen in place, without a mismatch', async () => {
  const { markup, look } = renderFirstScreen()
  expect(look).toBe('dark en')
  const root = document.createElement('div')
  root.innerHTML = markup
  document.body.append(root)
  const nav = root.querySelector('nav')
  const card = root.querySelector('aside')
  expect(nav).not.toBeNull()
  expect(card).not.toBeNull()

  const mismatches: unknown[] = []
  await act(async () => {
    hydrateRoot(
      root,
      <StrictMode>
        <LauncherApp />
      </StrictMode>,
      { onRecoverableError: (e) => mismatches.push(e) },
    )
  })
  expect(mismatches).toEqual([])
  expect(root.querySelector('nav')).toBe(nav)
  expect(root.querySelector('aside')).toBe(card)
})
