import { StrictMode } from 'react'
import { createRoot, hydrateRoot } from 'react-dom/client'
import './look/fonts.css'
import './index.css'
import { launcherStore } from './store/use-launcher-store'
import { LauncherApp } from './views/LauncherApp'

const root = document.getElementById('root')!
const app = (
  <StrictMode>
    <LauncherApp />
  </StrictMode>
)
// The built page arrives with its first screen already in the markup, in the theme and language
// named on the root; in others it is rendered afresh (replacing the markup on its first commit),
// as the development server's page, which has no markup, always is.
const { theme, lang } = launcherStore.getState()
if (root.firstElementChild && root.dataset.firstScreen === `${theme} ${lang}`) hydrateRoot(root, app)
else createRoot(root).render(app)
