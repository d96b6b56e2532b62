import { useId, type CSSProperties } from 'react'

// The product emblem: a skull with a gold dome, two uneven eye sockets and four teeth.
// Gradient ids are made unique per drawing, since the page shows several emblems at once.
// `grey` draws each colour as its luminance, the pixels a grayscale filter would give: the filter
// costs a page drawn in software a pass over every pixel of the emblem whenever any is repainted.
export function Emblem({ style, grey = false }: { style?: CSSProperties; grey?: boolean }) {
  const id = 'dm-emblem-' + useId().replace(/[^A-Za-z0-9]/g, '')
  const g = `${id}g`
  const t = `${id}t`
  const h = `${id}h`
  const c = (hex: string) => {
    if (!grey) return hex
    const n = parseInt(hex.slice(1), 16)
    const y = Math.round(0.2126 * (n >> 16) + 0.7152 * ((n >> 8) & 255) + 0.0722 * (n & 255))
    return `rgb(${y},${y},${y})`
  }
  return (
    <svg viewBox="0 0 256 256" style={style} aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id={g} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor={c('#FFC24A')} />
          <stop offset="0.55" stopColor={c('#FF9A12')} />
          <stop offset="1" stopColor={c('#E86A00')} />
        </linearGradient>
        <linearGradient id={t} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#FFFFFF" />
          <stop offset="1" stopColor={c('#CFC2AE')} />
        </linearGradient>
        <linearGradient id={h} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="white" stopOpacity="0.75" />
          <stop offset="1" stopColor="white" stopOpacity="0" />
        </linearGradient>
      </defs>
      <path
        d="M30 124C30 58 78 22 128 22S226 58 226 124C226 156 212 176 192 186L192 196L64 196L64 186C44 176 30 156 30 124Z"
        fill={`url(#${g})`}
        stroke={c('#B85200')}
        strokeWidth="7"
        strokeLinejoin="round"
      />
      <path d="M58 78C70 46 100 32 128 32S186 46 198 78C170 62 86 62 58 78Z" fill={`url(#${h})`} />
      <ellipse cx="90" cy="122" rx="38" ry="40" fill={c('#0B0705')} stroke={c('#E86A00')} strokeWidth="6" />
      <ellipse cx="170" cy="118" rx="29" ry="31" fill={c('#0B0705')} stroke={c('#E86A00')} strokeWidth="6" />
      <path d="M118 162L128 150L138 162Q128 170 118 162Z" fill={c('#7A3300')} />
      <g fill={`url(#${t})`} stroke={c('#8F7E66')} strokeWidth="3" strokeLinejoin="round">
        <rect x="72" y="190" width="24" height="48" rx="6" />
        <rect x="100" y="190" width="24" height="52" rx="6" />
        <rect x="132" y="190" width="24" height="52" rx="6" />
        <rect x="160" y="190" width="24" height="48" rx="6" />
      </g>
    </svg>
  )
}
