import { describe, expect, it } from 'vitest'
import { validateCredentials } from './credentials'
import { detectLanguage, errorCode, errorKey, formatBytes, progressPercent } from './helpers'

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [999, '999 B'],
    [1_000, '1 KB'],
    [1_499, '1 KB'],
    [1_500, '2 KB'],
    [999_999, '1000 KB'],
    [182_000_000, '182 MB'],
    [12_381_576, '12 MB'],
    [999_999_999, '1000 MB'],
    [1_000_000_000, '1.00 GB'],
    [1_005_000_000, '1.01 GB'],
    [1_560_000_000, '1.56 GB'],
    [12_345_000_000, '12.35 GB'],
  ])('%d bytes read %s', (count, text) => {
    expect(formatBytes(count)).toBe(text)
  })
})

describe('progressPercent', () => {
  it.each([
    [0, 0, 0],
    [50, 0, 0],
    [199, 200, 100],
    [994, 1000, 99],
    [995, 1000, 100],
    [5, 1000, 1],
    [4, 1000, 0],
    [1500, 1000, 100],
  ])('%d of %d is %d %', (done, total, percent) => {
    expect(progressPercent(done, total)).toBe(percent)
  })
})

describe('errorCode and errorKey', () => {
  it.each([
    ['disk_full', 'disk_full'],
    ['', ''],
    [new Error('boom'), 'unknown'],
    [{ code: 'io' }, 'unknown'],
    [undefined, 'unknown'],
    [42, 'unknown'],
  ])('a rejection with %o gives the code %o', (value, code) => {
    expect(errorCode(value)).toBe(code)
  })

  it.each([
    ['disk_full', 'error.disk_full'],
    ['bad_credentials', 'error.bad_credentials'],
    ['unknown', 'error.unknown'],
    ['', 'error.unknown'],
    ['bad_path', 'error.unknown'],
    ['Disk_Full', 'error.unknown'],
    ['The system cannot find the path specified. (os error 3)', 'error.unknown'],
    ['toString', 'error.unknown'],
  ])('the code %o is shown under %s', (code, key) => {
    expect(errorKey(code)).toBe(key)
  })
})

describe('detectLanguage', () => {
  it.each([
    ['tr-TR', 'tr'],
    ['TR', 'tr'],
    ['tr', 'tr'],
    ['en-US', 'en'],
    ['de', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ])('%o gives %s', (tag, lang) => {
    expect(detectLanguage(tag)).toBe(lang)
  })
})

describe('validateCredentials', () => {
  it.each([
    ['abc', 'secret1', false, 'validate.id'],
    ['abcdefghijk', 'secret1', false, 'validate.id'],
    ['ab cd', 'secret1', false, 'validate.id'],
    ['oyuncuğ', 'secret1', false, 'validate.id'],
    ['', '', false, 'validate.id'],
    ['oyuncu01', 'abc', false, 'validate.password'],
    ['oyuncu01', 'a'.repeat(17), false, 'validate.password'],
    ['oyuncu01', 'oyuncu01', true, 'validate.same'],
    ['oyuncu01', 'oyuncu01', false, null],
    ['Oyuncu01', 'oyuncu01', true, null],
    ['abcd', 'a'.repeat(16), true, null],
    ['abcdefghij', 'şifre', true, null],
  ])('%o / %o (create %s) gives %o', (id, password, create, key) => {
    expect(validateCredentials(id, password, create)).toBe(key)
  })
})
