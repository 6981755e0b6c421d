import { render, screen, waitFor } from "@testing-library/react";
import { Provider, createStore } from "jotai";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BookLimitError } from "../library/bookLimits";
import { foliateViewAtom } from "./atoms";
import { FoliateReader, OPEN_ERROR_TEXT } from "./FoliateReader";
import type { FoliateRenderer, FoliateSectionContents, FoliateView } from "./foliate";
import { indexFixedLayoutContents, isFixedLayout } from "./fixedLayout";
import { clearOpenBookBytes, storeOpenBookBytes } from "./openBookBytes";

vi.mock("./foliate", async (original) => ({
  ...(await original<typeof import("./foliate")>()),
  loadFoliate: () => Promise.resolve({ underline: () => {} }),
}));
vi.mock("../library/metadata", async (original) => ({
  ...(await original<typeof import("../library/metadata")>()),
  openEpub: () => Promise.resolve({ book: {}, close: () => Promise.resolve() }),
}));

const docWith = (text: string) => {
  const doc = document.implementation.createHTMLDocument(text);
  doc.body.textContent = text;
  return doc;
};

/** What foliate-js's fixed-layout renderer gives: a plain element whose contents carry no index. */
function fixedRenderer(docs: Document[]): FoliateRenderer {
  const renderer = document.createElement("div") as unknown as FoliateRenderer;
  renderer.getContents = () => docs.map((doc) => ({ doc }) as FoliateSectionContents);
  return renderer;
}

describe("fixed-layout contents", () => {
  it("carry the index of their section, in reading order, without blank frames", () => {
    const [left, right, blank] = [docWith("page 3"), docWith("page 2"), docWith("")];
    const renderer = fixedRenderer([left, right, blank]);
    const indexes = new Map([
      [left, 3],
      [right, 2],
    ]);
    indexFixedLayoutContents(renderer, (doc) => indexes.get(doc));
    expect(renderer.getContents().map(({ doc, index }) => [doc.body.textContent, index])).toEqual([
      ["page 2", 2],
      ["page 3", 3],
    ]);
  });

  it("a view is fixed-layout when foliate-js says so or its renderer has no styles", () => {
    const view = document.createElement("div") as unknown as FoliateView;
    view.renderer = fixedRenderer([]);
    expect(isFixedLayout(view)).toBe(true);
    view.renderer.setStyles = () => {};
    expect(isFixedLayout(view)).toBe(false);
    view.isFixedLayout = true;
    expect(isFixedLayout(view)).toBe(true);
  });
});

/**
 * A stand-in `foliate-view` that opens a pre-paginated book: its renderer has
 * no `setStyles`; init loads two facing pages (sections 1 and 2, right to
 * left) and reports the place, as foliate-js does.
 */
class FakeFixedView extends HTMLElement {
  book?: { transformTarget: EventTarget; toc: never[] };
  renderer?: FoliateRenderer;
  isFixedLayout = false;
  lastLocation: { cfi: string; fraction: number } | null = null;
  pages = [docWith("page two"), docWith("page one")];
  async open() {
    this.book = { transformTarget: new EventTarget(), toc: [] };
    this.isFixedLayout = true;
    this.renderer = fixedRenderer(this.pages);
  }
  async init() {
    this.pages.forEach((doc, i) => this.dispatchEvent(new CustomEvent("load", { detail: { doc, index: 2 - i } })));
    this.lastLocation = { cfi: "epubcfi(/6/4!)", fraction: 0.25 };
    this.dispatchEvent(new CustomEvent("relocate", { detail: { ...this.lastLocation, section: { current: 1 } } }));
  }
  close() {}
}
customElements.define("foliate-view", FakeFixedView);

describe("FoliateReader with a fixed-layout book", () => {
  let key: string | null = null;
  afterEach(() => clearOpenBookBytes(key));

  const open = (store = createStore()) => {
    key = storeOpenBookBytes("fixed.epub", new Uint8Array([1]));
    const onLocationChanged = vi.fn();
    render(
      <Provider store={store}>
        <FoliateReader openBookKey={key} themeCss="html, body { font-size: 20px !important; }" onLocationChanged={onLocationChanged} />
      </Provider>,
    );
    return { store, onLocationChanged };
  };

  it("opens without the reflowable styles and layout, and lists its pages with their index", async () => {
    const error = vi.spyOn(console, "error");
    const { store, onLocationChanged } = open();
    await waitFor(() => expect(store.get(foliateViewAtom)).toBeDefined());
    const view = store.get(foliateViewAtom)!;
    expect(screen.queryByRole("alert")).toBeNull();
    expect(error).not.toHaveBeenCalled();
    expect(onLocationChanged).toHaveBeenCalledWith("epubcfi(/6/4!)");
    expect(view.renderer!.hasAttribute("flow")).toBe(false);
    expect(view.renderer!.hasAttribute("margin")).toBe(false);
    expect(view.renderer!.getContents().map((c) => [c.index, c.doc.body.textContent])).toEqual([
      [1, "page one"],
      [2, "page two"],
    ]);
    error.mockRestore();
  });

  it("fails with the open error when a page is past the book limits", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { store } = open();
    await waitFor(() => expect(store.get(foliateViewAtom)).toBeDefined());
    const view = store.get(foliateViewAtom)! as unknown as FakeFixedView;
    const detail = { data: Promise.reject(new BookLimitError("OEBPS/p3.xhtml inflates past 33554432 bytes")), type: "application/xhtml+xml" };
    view.book!.transformTarget.dispatchEvent(new CustomEvent("data", { detail }));
    await expect(detail.data).rejects.toBeInstanceOf(BookLimitError);
    expect(await screen.findByRole("alert")).toHaveTextContent(OPEN_ERROR_TEXT);
    error.mockRestore();
  });
});
