// Small icons of the voice screens, drawn in the text colour.
import type { SelectHTMLAttributes } from "react";
import { FiChevronDown } from "react-icons/fi";

export function PlayGlyph() {
  return (
    <svg width="12" height="12" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <path d="M7 4L7 20L20 12Z" />
    </svg>
  );
}

export function PauseGlyph() {
  return (
    <svg width="12" height="12" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <rect x="5" y="4" width="5" height="16" rx="1" />
      <rect x="14" y="4" width="5" height="16" rx="1" />
    </svg>
  );
}

/** The reading position: a ring with a disc inside and four ticks pointing outward. */
export function ReadingPositionIcon({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 512 512" width="1em" height="1em" className={className} aria-hidden="true">
      <g stroke="currentColor" strokeLinecap="round" fill="none">
        <path strokeWidth="48" d="M256 24V72M256 440V488M24 256H72M440 256H488" />
        <circle strokeWidth="32" cx="256" cy="256" r="144" />
      </g>
      <circle cx="256" cy="256" r="84" fill="currentColor" />
    </svg>
  );
}

/** A native select box with a chevron over its right edge. */
export function Select({ className, ...props }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <div className="relative">
      <select
        {...props}
        className={`w-full appearance-none rounded-xl border border-[var(--border)] bg-[var(--card)] py-2.5 pl-3 pr-9 text-sm text-[var(--text)] disabled:opacity-60 ${className ?? ""}`}
      />
      <FiChevronDown size={16} aria-hidden="true" className="pointer-events-none absolute right-3 top-1/2 -translate-y-1/2 text-[var(--muted)]" />
    </div>
  );
}
