import { render, screen } from "@testing-library/react";
import { Provider, createStore } from "jotai";
import { describe, expect, it, vi } from "vitest";
import { FoliateReader, OPEN_ERROR_TEXT } from "./FoliateReader";
import { stripBookScripts } from "./bookScripts";

describe("FoliateReader", () => {
  it("shows the open error for a key without bytes, and the spinner again for the next key", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const store = createStore();
    const { rerender } = render(
      <Provider store={store}>
        <FoliateReader openBookKey="gone.epub:1" />
      </Provider>,
    );
    expect(await screen.findByRole("alert")).toHaveTextContent(OPEN_ERROR_TEXT);
    expect(error).toHaveBeenCalledWith("Failed to open book:", "missing book bytes");
    rerender(
      <Provider store={store}>
        <FoliateReader openBookKey="gone.epub:2" />
      </Provider>,
    );
    expect(screen.queryByRole("alert")).toBeNull();
    expect(await screen.findByRole("alert")).toHaveTextContent(OPEN_ERROR_TEXT);
  });
});

describe("a book section's scripts", () => {
  const xhtml = (body: string) =>
    `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><script>alert(1)</script></head><body>${body}</body></html>`;

  it("are taken out: script elements, handlers and script URLs", () => {
    const out = stripBookScripts(
      xhtml('<p onclick="steal()">Text</p><img src="a.png" onerror="steal()"/><a href="javascript:steal()">x</a><a href="#n">note</a><svg xmlns="http://www.w3.org/2000/svg"><script>steal()</script></svg>'),
      "application/xhtml+xml",
    );
    expect(out).not.toMatch(/script|steal|onclick|onerror/i);
    expect(out).toContain("Text");
    expect(out).toContain('href="#n"');
    expect(out).toContain('src="a.png"');
  });

  it("leave a clean section as it was", () => {
    const clean = xhtml("<p>Just prose.</p>").replace("<script>alert(1)</script>", "");
    expect(stripBookScripts(clean, "application/xhtml+xml")).toBe(clean);
  });
});
