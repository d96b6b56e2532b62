// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { Emblem } from './Emblem'

afterEach(cleanup)

// Every plain colour the drawing paints with, in document order, as element.attribute=value.
function paints(grey: boolean): string[] {
  const { container } = render(<Emblem grey={grey} />)
  return [...container.querySelectorAll('*')].flatMap((el) =>
    ['fill', 'stroke', 'stop-color'].flatMap((a) => {
      const v = el.getAttribute(a)
      return v === null || v.startsWith('url(') ? [] : [`${el.tagName}.${a}=${v}`]
    }),
  )
}

describe('the grey emblem', () => {
  it('paints each colour of the emblem as its luminance, the grayscale filter’s values, and nothing in colour', () => {
    const colour = paints(false)
    const grey = paints(true)
    expect(grey).toHaveLength(colour.length)
    // Worked by hand from the filter's weights, 0.2126 R + 0.7152 G + 0.0722 B.
    expect(grey).toContain('stop.stop-color=rgb(198,198,198)') // #FFC24A
    expect(grey).toContain('ellipse.stroke=rgb(125,125,125)') // #E86A00
    expect(grey).toContain('ellipse.fill=rgb(8,8,8)') // #0B0705
    for (const p of grey) {
      const v = p.split('=')[1]
      const m = /^rgb\((\d+),(\d+),(\d+)\)$/.exec(v)
      expect(m ? m[1] === m[2] && m[2] === m[3] : ['white', '#FFFFFF'].includes(v), p).toBe(true)
    }
  })
})
