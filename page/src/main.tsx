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
// The built page arrives with its first screen already in the markup, in the language named on
// the root; in another language it is rendered afresh (replacing the markup on its first commit).
// The development server's page has no markup.
if (root.firstElementChild && root.dataset.firstScreen === launcherStore.getState().lang) hydrateRoot(root, app)
else createRoot(root).render(app)
