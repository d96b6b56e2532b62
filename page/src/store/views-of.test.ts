import { describe, expect, it } from 'vitest'
import { createStore } from 'zustand/vanilla'
import { viewsOf } from './views-of'

describe('viewsOf', () => {
  it('tells each view once per script run, after it, with the last state; an ended view hears nothing', async () => {
    const store = createStore<{ n: number }>()(() => ({ n: 0 }))
    const views = viewsOf(store)
    const seen: number[] = []
    const gone: number[] = []
    views.subscribe((state) => seen.push(state.n))
    const end = views.subscribe((state) => gone.push(state.n))
    for (let i = 1; i <= 500; i++) store.setState({ n: i })
    end()
    expect(seen).toEqual([])
    expect(views.getState().n).toBe(500)
    await Promise.resolve()
    expect(seen).toEqual([500])
    store.setState({ n: 501 })
    await Promise.resolve()
    expect(seen).toEqual([500, 501])
    expect(gone).toEqual([])
  })

  it('gives each view the state it last heard of as the previous one', async () => {
    const store = createStore<{ n: number }>()(() => ({ n: 0 }))
    const views = viewsOf(store)
    const heard: Array<[number, number]> = []
    views.subscribe((now, before) => heard.push([before.n, now.n]))
    for (let i = 1; i <= 3; i++) store.setState({ n: i })
    await Promise.resolve()
    store.setState({ n: 4 })
    await Promise.resolve()
    expect(heard).toEqual([
      [0, 3],
      [3, 4],
    ])
  })
})
