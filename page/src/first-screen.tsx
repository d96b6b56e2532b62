// The page's first screen as markup, rendered at build time into index.html (see prerender.mjs),
// so the window's first frame is the page itself and the script only has to hydrate it.
import { StrictMode } from 'react'
import { renderToString } from 'react-dom/server'
import { launcherStore } from './store/use-launcher-store'
import { LauncherApp } from './views/LauncherApp'

// The markup, and the theme and language it is drawn in: "dark en". The page hydrates it only
// in those; in others it renders afresh, so nothing drawn in the wrong ones fades across.
export function renderFirstScreen(): { markup: string; look: string } {
  const markup = renderToString(
    <StrictMode>
      <LauncherApp />
    </StrictMode>,
  )
  const { theme, lang } = launcherStore.getState()
  return { markup, look: `${theme} ${lang}` }
}
