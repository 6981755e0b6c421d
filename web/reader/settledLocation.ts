// Remembers the last position reported while the layout was at rest, so that
// a relayout (a flow change, a resize) returns to where the reader was before
// it began rather than to a position reported during it.

export const READER_LAYOUT_SETTLE_MS = 1000;

export interface SettledLocation {
  markUnsettled(now?: number): void;
  report(cfi: string | undefined, now?: number): void;
  get(): string | undefined;
  reset(): void;
}

export function createSettledLocation(settleMs = READER_LAYOUT_SETTLE_MS): SettledLocation {
  let disturbedAt = Number.NEGATIVE_INFINITY;
  let settled: string | undefined;
  return {
    markUnsettled(now = Date.now()) {
      disturbedAt = now;
    },
    report(cfi, now = Date.now()) {
      if (cfi && now - disturbedAt > settleMs) settled = cfi;
    },
    get: () => settled,
    reset() {
      disturbedAt = Number.NEGATIVE_INFINITY;
      settled = undefined;
    },
  };
}
