// Stand-ins for screens and services that other groups provide: the updater,
// and the share dialog. Names and signatures are theirs;
// each replaces its part of this module and the imports that point here.

/** Asks for a newer version of the app; the check itself comes with the updater. */
export async function checkForUpdates(): Promise<void> {}

/** Starts the update checks; renders nothing. */
export function UpdaterBootstrap() {
  return null;
}

export function UpdateStatusBanner() {
  return null;
}

export { ReactionClipModal } from "../../share/ReactionClipModal";

export { SelectionContextMenu } from "../../reader/SelectionContextMenu";

export { mergeBookSessionMetadata } from "../../share/bookDetails";
