import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { TtsSessionProvider, useTtsSession } from "./TtsSessionProvider";

describe("the read-aloud session", () => {
  it("throws outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const quiet = (event: ErrorEvent) => event.preventDefault();
    window.addEventListener("error", quiet);
    try {
      expect(() => renderHook(() => useTtsSession())).toThrow("useTtsSession must be used inside TtsSessionProvider");
    } finally {
      window.removeEventListener("error", quiet);
    }
  });

  it("starts idle with no book and keeps what the frame hands over", async () => {
    const { result } = renderHook(() => useTtsSession(), { wrapper: TtsSessionProvider });
    expect(result.current).toMatchObject({ status: "idle", hasOpenBook: false, currentBook: null });
    await expect(result.current.stop("book_closed")).resolves.toBeUndefined();

    const showReader = vi.fn();
    const book = { title: "The Adventures of Sherlock Holmes", author: "Arthur Conan Doyle", coverUrl: null, starterBook: true as const };
    act(() => result.current.setBookSession(book, true, showReader));
    expect(result.current).toMatchObject({ hasOpenBook: true, currentBook: book });
    result.current.openReader();
    expect(showReader).toHaveBeenCalledTimes(1);

    act(() => result.current.setBookSession(book, false, showReader));
    expect(result.current).toMatchObject({ hasOpenBook: false, currentBook: null });
    result.current.openReader();
    expect(showReader).toHaveBeenCalledTimes(1);
  });
});
