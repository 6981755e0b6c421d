// @vitest-environment node
import { describe, expect, it } from "vitest";
import { repairedRecording, withFragmentDuration, withRecordedDuration } from "./mp4Duration";

// A small fragmented MP4 as a media recorder over mp4mux writes it: a header
// with zero durations, a video track at 3,000 ticks a second (100 a frame)
// and an audio track at 44,100 (1,024 a frame), then fragments.
const u32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const u64 = (n: number) => [...u32(Math.floor(n / 2 ** 32)), ...u32(n >>> 0)];
const box = (type: string, ...content: number[][]) => {
  const body = content.flat();
  return [...u32(8 + body.length), ...[...type].map((c) => c.charCodeAt(0)), ...body];
};
const full = (type: string, version: number, flags: number, ...content: number[][]) => box(type, [version, ...u32(flags).slice(1)], ...content);

// Version 0 fields are 32 bits, version 1 fields 64.
const time = (version: number, n: number) => (version === 1 ? u64(n) : u32(n));
const mvhd = (version: number, timescale: number, duration: number) =>
  full("mvhd", version, 0, time(version, 0), time(version, 0), u32(timescale), time(version, duration), new Array<number>(80).fill(0));
const tkhd = (version: number, id: number) => full("tkhd", version, 3, time(version, 0), time(version, 0), u32(id), u32(0), time(version, 0), new Array<number>(60).fill(0));
const mdhd = (version: number, timescale: number) => full("mdhd", version, 0, time(version, 0), time(version, 0), u32(timescale), time(version, 0), u32(0));
const trak = (version: number, id: number, timescale: number) => box("trak", tkhd(version, id), box("mdia", mdhd(version, timescale)));
const trex = (id: number, duration: number) => full("trex", 0, 0, u32(id), u32(1), u32(duration), u32(0), u32(0));
const traf = (id: number, { tfdt, defaultDuration, durations, count }: { tfdt?: number; defaultDuration?: number; durations?: number[]; count?: number }) =>
  box(
    "traf",
    full("tfhd", 0, defaultDuration === undefined ? 0 : 0x08, u32(id), defaultDuration === undefined ? [] : u32(defaultDuration)),
    tfdt === undefined ? [] : full("tfdt", 1, 0, u64(tfdt)),
    durations
      ? full("trun", 0, 0x301, u32(durations.length), u32(0), ...durations.map((d) => [...u32(d), ...u32(10)]))
      : full("trun", 0, 0x201, u32(count ?? 0), u32(0), ...new Array<number[]>(count ?? 0).fill(u32(10))),
  );

function clip({ version = 0, movieDuration = 0, mehd = true, fragments = true, repeats = false, tail = true } = {}): Uint8Array {
  const ftyp = box("ftyp", [...[..."isom"].map((c) => c.charCodeAt(0)), ...u32(0)]);
  const last = box("moof", traf(1, { tfdt: 1500, count: 15 }), traf(2, { defaultDuration: 1024, count: 43 }));
  const moov = box(
    "moov",
    mvhd(version, 1000, movieDuration),
    trak(version, 1, 3000),
    trak(version, 2, 44100),
    box("mvex", mehd ? full("mehd", 1, 0, u64(0)) : [], trex(1, 100), trex(2, 0)),
  );
  const moofs = fragments
    ? [
        box("moof", traf(1, { tfdt: 0, durations: new Array<number>(15).fill(100) })),
        box("mdat", [1, 2, 3]),
        box("moof", traf(2, { tfdt: 0, defaultDuration: 1024, count: 43 })),
        box("mdat", [4, 5]),
        // Video without its own durations (the track's default) and audio without a decode time (after the last).
        ...(tail ? [...(repeats ? [last] : []), last, box("mdat", [6])] : []),
      ]
    : [];
  return new Uint8Array([...ftyp, ...(repeats ? ftyp : []), ...moov, ...moofs.flat()]);
}

/** The duration fields the fix-up writes, read back with a plain box walk. */
function durations(bytes: Uint8Array) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const found: Record<string, number[]> = {};
  const walk = (from: number, to: number) => {
    for (let at = from; at < to; at += view.getUint32(at)) {
      const type = String.fromCharCode(...bytes.slice(at + 4, at + 8));
      const v1 = bytes[at + 8] === 1;
      const read = (o0: number, o1: number) => (v1 ? Number(view.getBigUint64(at + 8 + o1)) : view.getUint32(at + 8 + o0));
      const value = { mvhd: () => read(16, 24), tkhd: () => read(20, 28), mdhd: () => read(16, 24), mehd: () => read(4, 4) }[type]?.();
      if (value !== undefined) (found[type] ??= []).push(value);
      if (["moov", "trak", "mdia", "mvex"].includes(type)) walk(at + 8, at + view.getUint32(at));
    }
  };
  walk(0, bytes.length);
  return found;
}

describe("withFragmentDuration", () => {
  it.each([0, 1])("writes the length found in the fragments into every duration field (version %i headers)", (version) => {
    const original = clip({ version });
    const fixed = withFragmentDuration(original);
    // Video: 30 frames of 100 ticks at 3,000 a second = 1 s. Audio: 86 frames of 1,024 at 44,100 = 1.997 s.
    expect(fixed && durations(fixed)).toEqual({ mvhd: [1997], tkhd: [1000, 1997], mdhd: [3000, 88064], mehd: [1997] });
    expect(fixed?.length).toBe(original.length);
    // Only the duration fields change, and the input stays as it was.
    expect(durations(original)).toEqual({ mvhd: [0], tkhd: [0, 0], mdhd: [0, 0], mehd: [0] });
    const changed = [...original.keys()].filter((i) => original[i] !== fixed![i]);
    expect(changed.length).toBeLessThanOrEqual(5 * 4);
  });

  it("works without a fragment duration box", () => {
    expect(durations(withFragmentDuration(clip({ mehd: false }))!)).toEqual({ mvhd: [1997], tkhd: [1000, 1997], mdhd: [3000, 88064] });
  });

  const whole = clip();
  const moofAt = (() => {
    for (let at = 0; ; at += new DataView(whole.buffer).getUint32(at)) if (String.fromCharCode(...whole.slice(at + 4, at + 8)) === "moof") return at;
  })();
  const edited = (edit: (bytes: Uint8Array, view: DataView) => void) => {
    const bytes = whole.slice();
    edit(bytes, new DataView(bytes.buffer));
    return bytes;
  };
  it.each([
    ["an empty file", new Uint8Array()],
    ["a WebM file", new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86, 0x81, 0x01])],
    ["a file that already has its duration", clip({ movieDuration: 1997 })],
    ["a plain MP4 (no fragments announced)", new Uint8Array([...box("ftyp", u32(0)), ...box("moov", mvhd(0, 1000, 0), trak(0, 1, 3000))])],
    ["a header without fragments", clip({ fragments: false })],
    ["a file cut short", whole.slice(0, whole.length - 3)],
    ["a box smaller than its header", edited((_, view) => view.setUint32(moofAt, 4))],
    ["a box running past the end", edited((_, view) => view.setUint32(moofAt, whole.length))],
    ["a fragment of a track the header lacks", edited((_, view) => view.setUint32(moofAt + 8 + 8 + 12, 9))],
    ["a run with more samples than it holds", edited((_, view) => view.setUint32(moofAt + 8 + 8 + 16 + 20 + 12, 1_000_000))],
    // The movie timescale: ftyp (16 bytes), moov and mvhd headers, version and two times.
    ["a zero timescale", edited((_, view) => view.setUint32(16 + 8 + 8 + 4 + 8, 0))],
  ])("leaves %s alone", (_, bytes) => {
    expect(withFragmentDuration(bytes)).toBeNull();
  });
});

describe("repairedRecording", () => {
  it("drops a file type and a fragment header handed over twice, then counts each fragment once", () => {
    const repaired = repairedRecording(clip({ repeats: true }));
    // The same bytes as a clean recording, durations and all.
    expect(repaired).toEqual(withFragmentDuration(clip()));
  });

  it("drops repeats from a file that already has its duration", () => {
    expect(repairedRecording(clip({ repeats: true, movieDuration: 1997 }))).toEqual(clip({ movieDuration: 1997 }));
  });

  it("keeps repeats whose fragments point at their data from the file's start", () => {
    const bytes = clip({ repeats: true, movieDuration: 1997 });
    // Every fragment header of the fixture carries flags 0 or 0x08; mark one with a base data offset (0x01).
    const view = new DataView(bytes.buffer);
    const tfhd = bytes.findIndex((_, i) => String.fromCharCode(...bytes.slice(i, i + 4)) === "tfhd");
    view.setUint32(tfhd + 4, view.getUint32(tfhd + 4) | 0x01);
    expect(repairedRecording(bytes)).toBeNull();
  });

  it.each([
    ["inside the last fragment's data", 1],
    ["inside the last data box's header", 3],
    ["right after the last fragment header", 9],
    ["inside the last fragment header", 9 + 10],
  ])("drops a last fragment cut short %s", (_, missing) => {
    const bytes = clip().slice(0, -missing);
    // Only the two whole fragments count: 0.5 s of video and 0.998 s of sound.
    expect(repairedRecording(bytes)).toEqual(withFragmentDuration(clip({ tail: false })));
    expect(durations(repairedRecording(bytes)!).mvhd).toEqual([998]);
  });

  it("leaves a plain MP4 cut short alone", () => {
    const plain = new Uint8Array([...box("ftyp", u32(0)), ...box("mdat", [1, 2, 3]), ...box("moov", mvhd(0, 1000, 5), trak(0, 1, 3000))]);
    expect(repairedRecording(plain.slice(0, -4))).toBeNull();
  });

  it("leaves a clean recording with its duration alone", () => {
    expect(repairedRecording(clip({ movieDuration: 1997 }))).toBeNull();
  });
});

describe("withRecordedDuration", () => {
  it("repairs an MP4 clip and keeps its type", async () => {
    const fixed = await withRecordedDuration(new Blob([clip({ repeats: true })], { type: "video/mp4" }));
    expect(fixed.type).toBe("video/mp4");
    expect(durations(new Uint8Array(await fixed.arrayBuffer())).mvhd).toEqual([1997]);
  });

  it.each([
    ["a WebM clip", new Blob([clip()], { type: "video/webm" })],
    ["an MP4 clip it cannot read", new Blob([new Uint8Array([0, 0, 0, 9, 1, 2])], { type: "video/mp4" })],
  ])("hands back %s as it was", async (_, blob) => {
    expect(await withRecordedDuration(blob)).toBe(blob);
  });
});
