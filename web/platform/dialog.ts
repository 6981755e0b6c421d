// The dialog plugin: the desktop's file choosers and message dialogs.
import { callPlugin } from "./plugin-invoke";

export interface DialogFilter {
  name: string;
  /** Without the dot; matched in any letter case. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  /** Phones only; the desktop ignores it. */
  pickerMode?: "document" | "media" | "image" | "video";
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export type MessageKind = "info" | "warning" | "error";
export type MessageButtons =
  | "Ok"
  | "OkCancel"
  | "YesNo"
  | "YesNoCancel"
  | { ok: string; cancel?: string }
  | { yes: string; no: string; cancel?: string };

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  buttons?: MessageButtons;
}

export interface ConfirmOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** The chosen path(s), or null when the user cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return callPlugin<string | string[] | null>("plugin:dialog|open", { options });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return callPlugin<string | null>("plugin:dialog|save", { options });
}

/** The label of the button chosen ("Ok", "Cancel", "Yes", "No" or a custom label). */
export function message(text: string, options: MessageOptions = {}): Promise<string> {
  return callPlugin<string>("plugin:dialog|message", { message: text, ...options });
}

/** A yes/no question: true for yes. */
export async function ask(text: string, options: ConfirmOptions = {}): Promise<boolean> {
  const { okLabel, cancelLabel, ...rest } = options;
  const yes = okLabel ?? "Yes";
  const buttons = okLabel || cancelLabel ? { yes, no: cancelLabel ?? "No" } : "YesNo";
  return (await message(text, { ...rest, buttons })) === yes;
}

/** An ok/cancel question: true for ok. */
export async function confirm(text: string, options: ConfirmOptions = {}): Promise<boolean> {
  const { okLabel, cancelLabel, ...rest } = options;
  const ok = okLabel ?? "Ok";
  const buttons = okLabel || cancelLabel ? { ok, cancel: cancelLabel ?? "Cancel" } : "OkCancel";
  return (await message(text, { ...rest, buttons })) === ok;
}
