import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import './look/fonts.css'
import './index.css'

function LauncherApp() {
  return <main className="grid h-screen place-items-center text-[#f1e7d6]">Dunmarrow</main>
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <LauncherApp />
  </StrictMode>,
)
