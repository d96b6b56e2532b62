// A centred card whose middle part comes and goes (the download panel, a message) grows upward:
// the card is pulled up by that part's height, so what lies below it, the button under the
// player's pointer included, stays where it was. The observer runs between layout and paint, so
// no frame shows the card in between.
import { useLayoutEffect, useRef } from 'react'

export function useGrowUpward<Box extends HTMLElement, Part extends HTMLElement>() {
  const box = useRef<Box>(null)
  const part = useRef<Part>(null)
  useLayoutEffect(() => {
    if (typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(([entry]) => {
      box.current!.style.marginTop = `${-entry.borderBoxSize[0].blockSize}px`
    })
    observer.observe(part.current!)
    return () => observer.disconnect()
  }, [])
  return { box, part }
}
