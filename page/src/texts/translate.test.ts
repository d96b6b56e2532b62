import { describe, expect, it } from 'vitest'
import { en } from './en'
import { translate } from './translate'
import { tr } from './tr'

describe('text tables', () => {
  it('hold the same keys in both languages, each with a text', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(tr).sort())
    for (const table of [tr, en]) {
      for (const text of Object.values(table)) expect(text.trim()).not.toBe('')
    }
  })

  it('use the same placeholders in both languages', () => {
    const names = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()
    for (const key of Object.keys(tr) as Array<keyof typeof tr>) expect(names(en[key]), key).toEqual(names(tr[key]))
  })

  it('store capitalised labels with Turkish capitals', () => {
    expect(tr['action.downloading']).toBe('İNDİRİLİYOR')
    expect(tr['update.install']).toBe('GÜNCELLE VE YENİDEN BAŞLAT')
    expect(tr['account.submitCreate']).toBe('HESAP OLUŞTUR')
  })
})

describe('translate', () => {
  it('fills the placeholders in the language asked for', () => {
    expect(translate('en', 'line.update', { files: 14, size: '182 MB' })).toBe('14 files, 182 MB to download')
    expect(translate('tr', 'line.update', { files: 14, size: '182 MB' })).toBe('14 dosya, 182 MB indirilecek')
    expect(translate('tr', 'account.signedIn', { id: 'oyuncu01' })).toBe(
      'oyuncu01 olarak giriş yaptın. Oyun bu hesapla açılır.',
    )
  })

  it('leaves a placeholder without a value as written, and counts 0 and the empty text as values', () => {
    expect(translate('en', 'line.update', { files: 3 })).toBe('3 files, {size} to download')
    expect(translate('en', 'line.update', { files: 0, size: null })).toBe('0 files, {size} to download')
    expect(translate('en', 'version', { v: '' })).toBe('Version ')
    expect(translate('en', 'line.update')).toBe('{files} files, {size} to download')
    expect(translate('en', 'version', {})).toBe('Version {v}')
  })
})
