// Named points on the way from launch to the first page, for the opening
// benchmark (bench/reader/phases.mjs reads them). A mark costs next to nothing
// and changes nothing the user sees.
export function markStartup(name: string): void {
  if (typeof performance !== "undefined" && typeof performance.mark === "function") performance.mark(`ovrel:${name}`);
}
