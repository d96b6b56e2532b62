// A framed group of buttons of which one is the current choice: the language and theme switches.
import type { LucideIcon } from 'lucide-react'

export interface Choice<T> {
  value: T
  label: string
  icon?: LucideIcon
}

export function SwitchGroup<T extends string>({
  choices,
  current,
  pick,
}: {
  choices: Choice<T>[]
  current: T
  pick: (value: T) => void
}) {
  return (
    <div className="flex shrink-0 rounded-lg border border-line p-0.5">
      {choices.map(({ value, label, icon: Icon }) => (
        <button
          key={value}
          type="button"
          aria-pressed={value === current}
          className={`flex items-center gap-1.5 rounded-md px-3 py-1.5 text-xs font-semibold transition ${
            value === current ? 'bg-accent text-accent-ink' : 'text-muted hover:text-text'
          }`}
          onClick={() => pick(value)}
        >
          {Icon && <Icon size={13} />}
          {label}
        </button>
      ))}
    </div>
  )
}
