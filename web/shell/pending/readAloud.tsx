// Stand-ins for the read-aloud group's pieces that the frame mounts, until
// that group provides them. Names and signatures are its own; it replaces
// this module and the imports that point here.

export function useReadAloudMetrics(): void {}
