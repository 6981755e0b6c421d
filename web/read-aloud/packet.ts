// The binary reply of `render_tts_sentence` and the content hashes that tie a
// sentence's text and audio to the render that made them.
//
// Packet layout (little-endian): version u8 (2; 1 is still read), channels u32
// (1), reserved u32 (0), sample rate u32, sample count n u32, then, in version
// 2 only, a cache-hit byte (0 or 1), then n signed 16-bit samples. The version-1
// header is 17 bytes, so its samples start at an odd offset.

/** One decoded sentence of audio. `cacheHit` is absent for version-1 packets. */
export interface RenderedChunk {
  requestId: number;
  sentenceIndex: number;
  sampleRate: number;
  samples: Int16Array;
  text: string;
  cacheHit?: boolean;
}

const INVALID = "Invalid rendered TTS sentence";
const TRUNCATED = "Truncated rendered TTS sentence";
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/**
 * The samples from `header` on, copied out. On a little-endian machine the
 * even header of version 2 lets one copy of the bytes do (a sentence's audio
 * is decoded on the way to its first sound); else sample by sample.
 */
function readSamples(view: DataView, header: number, count: number): Int16Array {
  const start = view.byteOffset + header;
  if (LITTLE_ENDIAN && start % 2 === 0) return new Int16Array(view.buffer.slice(start, start + 2 * count));
  const samples = new Int16Array(count);
  for (let i = 0; i < count; ++i) samples[i] = view.getInt16(header + 2 * i, true);
  return samples;
}

/**
 * Decodes a reply of `render_tts_sentence`. Throws "Invalid rendered TTS
 * sentence" for an unknown version or fewer than 17 bytes, and "Truncated
 * rendered TTS sentence" when the header does not describe the bytes exactly.
 */
export function parseRenderedSentence(
  reply: ArrayBuffer | ArrayBufferView,
  text: string,
  requestId: number,
  sentenceIndex: number,
): RenderedChunk {
  const view = ArrayBuffer.isView(reply)
    ? new DataView(reply.buffer, reply.byteOffset, reply.byteLength)
    : new DataView(reply);
  const length = view.byteLength;
  const version = length > 0 ? view.getUint8(0) : 0;
  if (length < 17 || (version !== 1 && version !== 2)) throw new Error(INVALID);
  const channels = view.getUint32(1, true);
  const reserved = view.getUint32(5, true);
  const sampleRate = view.getUint32(9, true);
  const count = view.getUint32(13, true);
  const header = version === 2 ? 18 : 17;
  if (channels !== 1 || reserved !== 0 || count === 0 || header + 2 * count !== length) throw new Error(TRUNCATED);
  if (version === 2 && view.getUint8(17) > 1) throw new Error(TRUNCATED);
  const samples = readSamples(view, header, count);
  const chunk: RenderedChunk = { requestId, sentenceIndex, sampleRate, samples, text };
  if (version === 2) chunk.cacheHit = view.getUint8(17) === 1;
  return chunk;
}

// 64-bit FNV-1a on two 32-bit halves: the prime is 2^40 + 0x1b3, so a product
// is (h << 40) + h * 0x1b3. The low half's product (below 2^41) is exact in a
// double; the high half needs only its low 32 bits, which integer operations
// give without leaving 32 bits (a sentence's audio is hashed as it arrives,
// so this runs some 200,000 times before the sentence may start).
class Fnv1a64 {
  private hi = 0xcbf29ce4;
  private lo = 0x84222325;

  byte(value: number): void {
    const lo = (this.lo ^ value) >>> 0;
    const low = lo * 0x1b3;
    const carry = (low / 0x1_0000_0000) >>> 0;
    this.hi = (Math.imul(this.hi, 0x1b3) + carry + (lo << 8)) >>> 0;
    this.lo = low >>> 0;
  }

  hex(): string {
    return this.hi.toString(16).padStart(8, "0") + this.lo.toString(16).padStart(8, "0");
  }
}

/** FNV-1a (64-bit) of 16-bit samples, low byte first: 16 lower-case hex digits. */
export function hashPcm16(samples: ArrayLike<number>): string {
  const hash = new Fnv1a64();
  for (let i = 0; i < samples.length; ++i) {
    const value = samples[i] & 0xffff;
    hash.byte(value & 0xff);
    hash.byte(value >>> 8);
  }
  return hash.hex();
}

const utf8 = new TextEncoder();

/** FNV-1a (64-bit) of the text's UTF-8 bytes: 16 lower-case hex digits. */
export function hashTtsText(text: string): string {
  const hash = new Fnv1a64();
  for (const byte of utf8.encode(text)) hash.byte(byte);
  return hash.hex();
}
