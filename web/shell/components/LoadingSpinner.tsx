export interface LoadingSpinnerProps {
  /** Diameter in pixels. */
  size?: number;
  className?: string;
}

/** A spinning ring, hidden from assistive technology. */
export function LoadingSpinner({ size = 16, className = "" }: LoadingSpinnerProps) {
  return (
    <span
      aria-hidden="true"
      className={`inline-block shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent ${className}`}
      style={{ width: size, height: size }}
    />
  );
}
