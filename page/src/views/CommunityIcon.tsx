// The community chat service's logo mark, one filled path in a 24-unit view box: the head with
// its two feet, and the eyes cut out of it.
const MARK =
  'M19.3 5.6C17.9 4.9 16.4 4.5 14.9 4.3L14.5 5.1C12.9 4.9 11.1 4.9 9.5 5.1L9.1 4.3' +
  'C7.6 4.5 6.1 4.9 4.7 5.6C2 9.6 1.3 13.6 1.6 17.5C3.2 18.7 4.9 19.5 6.6 20L7.9 18.1' +
  'C7 17.8 6.2 17.4 5.4 16.9L5.9 16.5C9.7 18.3 14.3 18.3 18.1 16.5L18.6 16.9' +
  'C17.8 17.4 17 17.8 16.1 18.1L17.4 20C19.1 19.5 20.8 18.7 22.4 17.5' +
  'C22.8 13 21.7 9.1 19.3 5.6Z' +
  'M7.1 13.4A1.8 2 0 1 0 10.7 13.4A1.8 2 0 1 0 7.1 13.4Z' +
  'M13.3 13.4A1.8 2 0 1 0 16.9 13.4A1.8 2 0 1 0 13.3 13.4Z'

export function CommunityIcon({ size = 18 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">
      <path fillRule="evenodd" d={MARK} />
    </svg>
  )
}
