// Recorded MP4 clips as players read them whole. Some web views' media
// recorders (WebKitGTK over GStreamer 1.22's mp4mux) write a fragmented file
// whose header gives no total duration, so their own player ends after the
// first fragment; their stop cuts the last fragment short, and now and then
// they hand over a piece twice. The length is in
// the fragments (each track fragment's decode time plus its samples'
// durations): it is written into the header's duration fields, and the torn
// tail and exact repeats are dropped. Anything unexpected leaves the file as it is.

interface Box {
  type: string;
  /** Offset of the box's first byte. */
  start: number;
  /** Offset of its content, after the header. */
  body: number;
  end: number;
}

/**
 * The boxes laid end to end in [from, to); null when one does not fit. With
 * `torn`, a last box cut short (or a last header) is kept, marked torn, instead.
 */
function boxesIn(view: DataView, from: number, to: number, torn = false): (Box & { torn?: true })[] | null {
  const boxes: (Box & { torn?: true })[] = [];
  let at = from;
  while (at < to) {
    const cut = () => (torn ? (boxes.push({ type: "", start: at, body: to, end: to, torn: true }), boxes) : null);
    if (to - at < 8) return cut();
    let size = view.getUint32(at);
    let body = at + 8;
    if (size === 1) {
      if (to - at < 16) return cut();
      size = Number(view.getBigUint64(at + 8));
      body = at + 16;
    } else if (size === 0) {
      size = to - at;
    }
    if (size < body - at) return null;
    const type = String.fromCharCode(view.getUint8(at + 4), view.getUint8(at + 5), view.getUint8(at + 6), view.getUint8(at + 7));
    if (at + size > to) return torn ? (boxes.push({ type, start: at, body, end: to, torn: true }), boxes) : null;
    boxes.push({ type, start: at, body, end: at + size });
    at += size;
  }
  return boxes;
}

const childrenOf = (view: DataView, box: Box) => boxesIn(view, box.body, box.end);
const only = (boxes: Box[], type: string) => {
  const found = boxes.filter((box) => box.type === type);
  return found.length === 1 ? found[0]! : null;
};

/** A full box's version 0 or 1 time field (32 or 64 bits) at `offset0` / `offset1` into its content. */
interface TimeField {
  offset: number;
  wide: boolean;
}

function timeField(view: DataView, box: Box, offset0: number, offset1: number): TimeField | null {
  const version = box.end > box.body ? view.getUint8(box.body) : -1;
  const field = version === 0 ? { offset: box.body + offset0, wide: false } : version === 1 ? { offset: box.body + offset1, wide: true } : null;
  return field && field.offset + (field.wide ? 8 : 4) <= box.end ? field : null;
}

const readTime = (view: DataView, field: TimeField) => (field.wide ? Number(view.getBigUint64(field.offset)) : view.getUint32(field.offset));

interface Track {
  id: number;
  timescale: number;
  tkhd: TimeField;
  mdhd: TimeField;
  defaultDuration: number;
  end: number;
}

/** The end of every track fragment in `moof` (media time), advancing `tracks`' ends; false when a fragment is malformed. */
function readFragment(view: DataView, moof: Box, tracks: Map<number, Track>): boolean {
  const trafs = childrenOf(view, moof);
  if (!trafs) return false;
  for (const traf of trafs.filter((box) => box.type === "traf")) {
    const parts = childrenOf(view, traf);
    const tfhd = parts && only(parts, "tfhd");
    if (!parts || !tfhd || tfhd.end - tfhd.body < 8) return false;
    const flags = view.getUint32(tfhd.body) & 0xffffff;
    const track = tracks.get(view.getUint32(tfhd.body + 4));
    if (!track) return false;
    let at = tfhd.body + 8 + (flags & 0x01 ? 8 : 0) + (flags & 0x02 ? 4 : 0);
    let defaultDuration = track.defaultDuration;
    if (flags & 0x08) {
      if (at + 4 > tfhd.end) return false;
      defaultDuration = view.getUint32(at);
    }
    const tfdt = parts.find((box) => box.type === "tfdt");
    let time = track.end;
    if (tfdt) {
      const field = timeField(view, tfdt, 4, 4);
      if (!field) return false;
      time = readTime(view, field);
    }
    for (const trun of parts.filter((box) => box.type === "trun")) {
      if (trun.end - trun.body < 8) return false;
      const runFlags = view.getUint32(trun.body) & 0xffffff;
      const count = view.getUint32(trun.body + 4);
      const first = trun.body + 8 + (runFlags & 0x01 ? 4 : 0) + (runFlags & 0x04 ? 4 : 0);
      const stride = [0x100, 0x200, 0x400, 0x800].filter((bit) => runFlags & bit).length * 4;
      if (first + count * stride > trun.end) return false;
      for (let i = 0; i < count; i++) time += runFlags & 0x100 ? view.getUint32(first + i * stride) : defaultDuration;
    }
    track.end = Math.max(track.end, time);
  }
  return true;
}

const sameBytes = (bytes: Uint8Array, a: Box, b: Box) =>
  a.end - a.start === b.end - b.start && bytes.subarray(a.start, a.end).every((byte, i) => byte === bytes[b.start + i]);

/**
 * The top-level boxes worth keeping: without the torn tail (a last box cut
 * short when the recorder stopped, and a fragment header left without its
 * data), and without a file-type box or fragment header that repeats the one
 * before it byte for byte (the same recorders sometimes hand a piece over
 * twice, and players misread what follows).
 */
function keptBoxes(bytes: Uint8Array, top: (Box & { torn?: true })[]): Box[] {
  const kept = top.filter((box, i) => i === 0 || !["ftyp", "moof"].includes(box.type) || !sameBytes(bytes, top[i - 1]!, box));
  if (kept.at(-1)?.torn) kept.pop();
  while (kept.at(-1)?.type === "moof") kept.pop();
  return kept;
}

/** Whether a fragment points at its data from the file's start, so that dropping bytes before it would break it. */
function hasAbsoluteOffsets(view: DataView, top: Box[]): boolean {
  if (top.some((box) => box.type === "mfra")) return true;
  return top
    .filter((box) => box.type === "moof")
    .some((moof) =>
      (childrenOf(view, moof) ?? [])
        .filter((box) => box.type === "traf")
        .some((traf) => {
          const tfhd = (childrenOf(view, traf) ?? []).find((box) => box.type === "tfhd");
          return !tfhd || tfhd.end - tfhd.body < 4 || (view.getUint32(tfhd.body) & 0x01) !== 0;
        }),
    );
}

/**
 * The recorded clip as players read it whole: without a torn tail or
 * repeated pieces, and with its total duration; null when it needs nothing or
 * cannot be read.
 */
export function repairedRecording(bytes: Uint8Array): Uint8Array<ArrayBuffer> | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const top = boxesIn(view, 0, bytes.byteLength, true);
  if (!top || top[0]?.type !== "ftyp") return null;
  const kept = keptBoxes(bytes, top);
  let cleaned: Uint8Array<ArrayBuffer> | null = null;
  if (kept.length !== top.length) {
    // Only a fragmented file is cut this way; a plain one needs all it has.
    if (kept.filter((box) => box.type === "moov").length !== 1 || !kept.some((box) => box.type === "moof") || hasAbsoluteOffsets(view, kept)) return null;
    cleaned = new Uint8Array(kept.reduce((sum, box) => sum + box.end - box.start, 0));
    let at = 0;
    for (const box of kept) {
      cleaned.set(bytes.subarray(box.start, box.end), at);
      at += box.end - box.start;
    }
  }
  return withFragmentDuration(cleaned ?? bytes) ?? cleaned;
}

/**
 * The file with its total duration written into the movie header (mvhd),
 * each track's headers (tkhd, mdhd) and the fragment header (mehd) when there
 * is one; null when the file is not a fragmented MP4 that lacks its duration,
 * or anything in it does not add up.
 */
export function withFragmentDuration(bytes: Uint8Array): Uint8Array<ArrayBuffer> | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const top = boxesIn(view, 0, bytes.byteLength);
  const moov = top && only(top, "moov");
  const inMoov = moov && childrenOf(view, moov);
  const mvhd = inMoov && only(inMoov, "mvhd");
  const mvex = inMoov && only(inMoov, "mvex");
  if (!top || !inMoov || !mvhd || !mvex) return null;
  const movieDuration = timeField(view, mvhd, 16, 24);
  const movieTimescaleField = timeField(view, mvhd, 12, 20);
  if (!movieDuration || !movieTimescaleField || readTime(view, movieDuration) !== 0) return null;
  const movieTimescale = view.getUint32(movieTimescaleField.offset);
  if (movieTimescale === 0) return null;

  const inMvex = childrenOf(view, mvex);
  if (!inMvex) return null;
  const defaults = new Map<number, number>();
  for (const trex of inMvex.filter((box) => box.type === "trex")) {
    if (trex.end - trex.body < 16) return null;
    defaults.set(view.getUint32(trex.body + 4), view.getUint32(trex.body + 12));
  }
  const tracks = new Map<number, Track>();
  for (const trak of inMoov.filter((box) => box.type === "trak")) {
    const parts = childrenOf(view, trak);
    const tkhd = parts && only(parts, "tkhd");
    const mdia = parts && only(parts, "mdia");
    const inMdia = mdia && childrenOf(view, mdia);
    const mdhd = inMdia && only(inMdia, "mdhd");
    const idField = tkhd && timeField(view, tkhd, 12, 20);
    const tkhdDuration = tkhd && timeField(view, tkhd, 20, 28);
    const timescaleField = mdhd && timeField(view, mdhd, 12, 20);
    const mdhdDuration = mdhd && timeField(view, mdhd, 16, 24);
    if (!idField || !tkhdDuration || !timescaleField || !mdhdDuration) return null;
    const id = view.getUint32(idField.offset);
    const timescale = view.getUint32(timescaleField.offset);
    if (timescale === 0 || tracks.has(id)) return null;
    tracks.set(id, { id, timescale, tkhd: tkhdDuration, mdhd: mdhdDuration, defaultDuration: defaults.get(id) ?? 0, end: 0 });
  }
  const moofs = top.filter((box) => box.type === "moof");
  if (tracks.size === 0 || moofs.length === 0) return null;
  for (const moof of moofs) if (!readFragment(view, moof, tracks)) return null;

  const inMovieTime = (track: Track) => Math.round((track.end * movieTimescale) / track.timescale);
  const total = Math.max(...[...tracks.values()].map(inMovieTime));
  if (total <= 0) return null;
  const writes: [TimeField, number][] = [[movieDuration, total]];
  for (const track of tracks.values()) writes.push([track.tkhd, inMovieTime(track)], [track.mdhd, track.end]);
  const mehd = only(inMvex, "mehd");
  if (mehd) {
    const field = timeField(view, mehd, 4, 4);
    if (!field) return null;
    writes.push([field, total]);
  }
  if (writes.some(([field, value]) => !Number.isSafeInteger(value) || (!field.wide && value > 0xffffffff))) return null;

  const fixed = new Uint8Array(bytes);
  const out = new DataView(fixed.buffer);
  for (const [field, value] of writes) {
    if (field.wide) out.setBigUint64(field.offset, BigInt(value));
    else out.setUint32(field.offset, value);
  }
  return fixed;
}

/** The recorded clip with its total duration in its header, or the clip as it was when it needs none or cannot be read. */
export async function withRecordedDuration(blob: Blob): Promise<Blob> {
  if (!blob.type.includes("mp4")) return blob;
  try {
    const fixed = repairedRecording(new Uint8Array(await blob.arrayBuffer()));
    return fixed ? new Blob([fixed], { type: blob.type }) : blob;
  } catch (error) {
    console.warn("Clip left without its duration:", error);
    return blob;
  }
}
