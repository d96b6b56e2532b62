// The page's one `LauncherApi` and the shell's facilities, chosen once when the script loads:
// inside the shell the real ones, in an ordinary browser the preview.
import { inShell } from '../shell/core'
import { createShellFacilities } from './facilities'
import { createPreviewApi } from './preview-api'
import { createShellApi } from './shell-api'

const host = inShell()

export const launcherApi = host
  ? createShellApi()
  : createPreviewApi(new URLSearchParams(window.location.search).get('mock'))
export const shellFacilities = createShellFacilities(host)
