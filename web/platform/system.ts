// The small plugins: URL opener, clipboard, notifications, platform name,
// application name and version, and ending or restarting the program.
import { invoke } from "./index";
import { callPlugin } from "./plugin-invoke";

/** Opens an http, https, mailto or tel URL with the desktop's default program. */
export function openUrl(url: string): Promise<void> {
  return callPlugin<void>("plugin:opener|open_url", { url });
}

export function writeText(text: string): Promise<void> {
  return callPlugin<void>("plugin:clipboard-manager|write_text", { text });
}

export function isPermissionGranted(): Promise<boolean> {
  return callPlugin<boolean>("plugin:notification|is_permission_granted");
}

export function requestPermission(): Promise<"granted" | "denied" | "default"> {
  return callPlugin<"granted" | "denied" | "default">("plugin:notification|request_permission");
}

export interface NotificationOptions {
  title: string;
  body?: string;
}

export function sendNotification(options: NotificationOptions | string): Promise<void> {
  const notice = typeof options === "string" ? { title: options } : options;
  return callPlugin<void>("plugin:notification|notify", { options: notice });
}

/** "linux" on this build. */
export function platform(): Promise<string> {
  return callPlugin<string>("plugin:os|platform");
}

// Application information goes to the bridge directly, as the shell's own helpers do.
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export function getName(): Promise<string> {
  return invoke<string>("plugin:app|name");
}

/** Ends the program with this status; the promise never settles. */
export function exit(code = 0): Promise<void> {
  return callPlugin<void>("plugin:process|exit", { code });
}

/** Starts the program again; the promise settles only when that fails. */
export function relaunch(): Promise<void> {
  return callPlugin<void>("plugin:process|restart");
}
