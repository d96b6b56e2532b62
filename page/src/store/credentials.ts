// The account form's own check, before anything is sent.
import type { TextKey } from '../texts/translate'

const accountName = /^[A-Za-z0-9]{4,10}$/

export function validateCredentials(id: string, password: string, create: boolean): TextKey | null {
  if (!accountName.test(id)) return 'validate.id'
  if (password.length < 4 || password.length > 16) return 'validate.password'
  if (create && password === id) return 'validate.same'
  return null
}
