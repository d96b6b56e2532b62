// The page's first screen as markup, rendered at build time into index.html (see prerender.mjs),
// so the window's first frame is the page itself and the script only has to hydrate it.
import { StrictMode } from 'react'
import { renderToString } from 'react-dom/server'
import { launcherStore } from './store/use-launcher-store'
import { LauncherApp } from './views/LauncherApp'

// The markup, and the language it is written in (the page hydrates it only in that language).
export function renderFirstScreen(): { markup: string; lang: string } {
  const markup = renderToString(
    <StrictMode>
      <LauncherApp />
    </StrictMode>,
  )
  return { markup, lang: launcherStore.getState().lang }
}
