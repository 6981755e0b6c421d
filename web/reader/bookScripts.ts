// A book's sections are outside input. foliate-js loads each one in a frame
// of the page's own origin, and WebKit needs that frame to allow scripts for
// its events to reach the reader, so a book's script would run with the
// page's powers. Scripts are therefore taken out of every (X)HTML section
// before it is handed to its frame; the page's policy blocks what is left.

import { BookLimitError } from "../library/bookLimits";

const MARKUP_TYPES = new Set(["application/xhtml+xml", "text/html", "image/svg+xml"]);
const SCRIPT_URL = /^\s*(javascript|vbscript):/i;
const URL_ATTRIBUTES = ["href", "src", "action", "formaction", "xlink:href", "data"];

export function isMarkupType(type: string | undefined): boolean {
  return MARKUP_TYPES.has((type ?? "").split(";")[0].trim().toLowerCase());
}

/** The section's markup without script elements, event-handler attributes and script URLs. */
export function stripBookScripts(markup: string, type: string): string {
  const parserType = (type.split(";")[0].trim().toLowerCase() || "text/html") as DOMParserSupportedType;
  const doc = new DOMParser().parseFromString(markup, parserType);
  if (doc.querySelector("parsererror")) {
    // Not well-formed: the frame could not render it as it stands either; keep nothing runnable.
    return markup.replace(/<script[\s\S]*?(<\/script\s*>|$)/gi, "").replace(/\son\w+\s*=/gi, " data-removed=");
  }
  let changed = false;
  for (const script of Array.from(doc.getElementsByTagNameNS("*", "script"))) {
    script.remove();
    changed = true;
  }
  // One pass over the elements; attributes are looked at only where there are any.
  const elements = doc.getElementsByTagName("*");
  for (let i = 0, count = elements.length; i < count; ++i) {
    const element = elements[i];
    if (!element.hasAttributes()) continue;
    const attributes = element.attributes;
    for (let j = attributes.length - 1; j >= 0; --j) {
      const attribute = attributes[j];
      const name = attribute.name.toLowerCase();
      if (name.startsWith("on") || (URL_ATTRIBUTES.includes(name) && SCRIPT_URL.test(attribute.value))) {
        element.removeAttributeNode(attribute);
        changed = true;
      }
    }
  }
  if (!changed) return markup;
  return parserType === "text/html" ? `<!DOCTYPE html>\n${doc.documentElement.outerHTML}` : new XMLSerializer().serializeToString(doc);
}

/**
 * Strips scripts from every markup resource foliate-js turns into a frame's
 * document. A resource refused for its size (`BookLimitError`) is reported to
 * `onRefused`: foliate-js would show a blank page in its place.
 */
export function guardBookScripts(transformTarget: EventTarget | undefined, onRefused?: (error: BookLimitError) => void): void {
  transformTarget?.addEventListener("data", (event) => {
    const detail = (event as CustomEvent<{ data: unknown; type: unknown }>).detail;
    const data = detail.data;
    const type = detail.type;
    detail.data = Promise.all([data, type]).then(
      ([content, resolvedType]) =>
        typeof content === "string" && isMarkupType(String(resolvedType)) ? stripBookScripts(content, String(resolvedType)) : content,
      (error: unknown) => {
        if (error instanceof BookLimitError) onRefused?.(error);
        throw error;
      },
    );
  });
}
