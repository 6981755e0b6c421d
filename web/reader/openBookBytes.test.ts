import { describe, expect, it, vi } from "vitest";
import { clearOpenBookBytes, getOpenBookBytes, storeOpenBookBytes, takeParsedBook } from "./openBookBytes";

const parsedBook = () => ({ book: Promise.resolve({}), release: vi.fn() });

describe("an opening's parsed book", () => {
  it("goes to the first taker, who releases it; clearing the opening then leaves it alone", () => {
    const parsed = parsedBook();
    const key = storeOpenBookBytes("a.epub", new Uint8Array([1]), parsed);
    expect(takeParsedBook(key)).toBe(parsed);
    expect(takeParsedBook(key)).toBeNull();
    expect(getOpenBookBytes(key)).toEqual(new Uint8Array([1]));
    clearOpenBookBytes(key);
    expect(parsed.release).not.toHaveBeenCalled();
    expect(getOpenBookBytes(key)).toBeNull();
  });

  it("is released when the opening is cleared before anyone took it", () => {
    const parsed = parsedBook();
    const key = storeOpenBookBytes("a.epub", new Uint8Array([1]), parsed);
    clearOpenBookBytes(key);
    expect(parsed.release).toHaveBeenCalledTimes(1);
    expect(takeParsedBook(key)).toBeNull();
  });
});
