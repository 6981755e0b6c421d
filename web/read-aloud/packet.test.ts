import { describe, expect, it } from "vitest";
import { hashPcm16, hashTtsText, parseRenderedSentence } from "./packet";

/** A packet as the service writes it: version, channels, reserved, rate, count, [cache byte], samples. */
function packet({
  version = 2,
  channels = 1,
  reserved = 0,
  rate = 24_000,
  count,
  cache = 0,
  samples = [],
}: {
  version?: number;
  channels?: number;
  reserved?: number;
  rate?: number;
  count?: number;
  cache?: number;
  samples?: number[];
}): Uint8Array {
  const header = version === 1 ? 17 : 18;
  const bytes = new Uint8Array(header + 2 * samples.length);
  const view = new DataView(bytes.buffer);
  view.setUint8(0, version);
  view.setUint32(1, channels, true);
  view.setUint32(5, reserved, true);
  view.setUint32(9, rate, true);
  view.setUint32(13, count ?? samples.length, true);
  if (version !== 1) view.setUint8(17, cache);
  samples.forEach((sample, i) => view.setInt16(header + 2 * i, sample, true));
  return bytes;
}

function fnv1a64(bytes: Iterable<number>): string {
  let hash = 0xcbf29ce484222325n;
  for (const byte of bytes) hash = ((hash ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
  return hash.toString(16).padStart(16, "0");
}

describe("rendered-sentence packets", () => {
  const samples = [0, 1, -1, 32767, -32768, 1234];

  it.each([
    ["version 2, from the cache", packet({ samples, cache: 1 }), true],
    ["version 2, rendered", packet({ samples }), false],
    ["version 1 (samples at an odd offset)", packet({ version: 1, samples }), undefined],
  ])("reads %s", (_name, bytes, cacheHit) => {
    for (const reply of [bytes, bytes.buffer as ArrayBuffer]) {
      const chunk = parseRenderedSentence(reply, "Hello.", 7, 3);
      expect(chunk).toEqual({ requestId: 7, sentenceIndex: 3, sampleRate: 24_000, samples: Int16Array.from(samples), text: "Hello.", cacheHit });
      expect("cacheHit" in chunk).toBe(cacheHit !== undefined);
    }
  });

  it("reads a packet that sits at an odd offset in a larger buffer", () => {
    const bytes = packet({ samples });
    const larger = new Uint8Array(bytes.length + 3);
    larger.set(bytes, 1);
    expect(parseRenderedSentence(larger.subarray(1, 1 + bytes.length), "", 0, 0).samples).toEqual(Int16Array.from(samples));
  });

  it.each([
    ["an empty reply", new Uint8Array(0), "Invalid rendered TTS sentence"],
    ["16 bytes", packet({ samples: [] }).subarray(0, 16), "Invalid rendered TTS sentence"],
    ["version 3", packet({ version: 3, samples }), "Invalid rendered TTS sentence"],
    ["version 0", packet({ version: 0, samples }), "Invalid rendered TTS sentence"],
    ["a version-1 packet with no samples", packet({ version: 1, samples: [] }), "Truncated rendered TTS sentence"],
    ["a version-2 cache byte of 2", packet({ samples, cache: 2 }), "Truncated rendered TTS sentence"],
    ["two channels", packet({ channels: 2, samples }), "Truncated rendered TTS sentence"],
    ["a reserved word that is not 0", packet({ reserved: 5, samples }), "Truncated rendered TTS sentence"],
    ["a count beyond the bytes", packet({ count: 7, samples }), "Truncated rendered TTS sentence"],
    ["a count short of the bytes", packet({ count: 5, samples }), "Truncated rendered TTS sentence"],
    ["a cut-off sample", packet({ samples }).subarray(0, 18 + 11), "Truncated rendered TTS sentence"],
    ["17 bytes of version 2", packet({ samples: [] }).subarray(0, 17), "Truncated rendered TTS sentence"],
  ])("refuses %s", (_name, bytes, message) => {
    expect(() => parseRenderedSentence(bytes, "", 0, 0)).toThrow(message);
  });
});

describe("content hashes", () => {
  it("hashes the empty text to the FNV-1a offset basis", () => {
    expect(hashTtsText("")).toBe("cbf29ce484222325");
    expect(hashPcm16([])).toBe("cbf29ce484222325");
  });

  it.each(["a", "foobar", "Dr. Watson — “quite so”.", "😀 naïve"])("hashes %j as 64-bit FNV-1a of its UTF-8 bytes", (text) => {
    expect(hashTtsText(text)).toBe(fnv1a64(new TextEncoder().encode(text)));
  });

  it("hashes samples low byte first", () => {
    const samples = Int16Array.from([0, 1, -1, 256, -32768, 32767, 4660]);
    const bytes = [...new Uint8Array(samples.buffer)]; // little-endian on every machine we run
    expect(hashPcm16(samples)).toBe(fnv1a64(bytes));
    expect(hashTtsText("a")).toBe("af63dc4c8601ec8c");
  });
});
