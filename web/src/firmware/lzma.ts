// An LZMA decoder (the range coder, literal and match models of the LZMA
// format) with the LZMA2 chunk layer on top, for reading firmware packages in
// the web view. Output is bounded by the caller's limit: decoding stops with
// an error as soon as it would pass it.
export const LZMA_OUTPUT_TOO_LARGE = 'OTA decompressed output too large';

class RangeDecoder {
  private range = 0xffffffff;
  private code = 0;
  corrupted = false;

  constructor(
    private readonly data: Uint8Array,
    public pos: number,
    private readonly end: number,
  ) {
    if (this.byte() !== 0) this.corrupted = true;
    for (let i = 0; i < 4; i++) this.code = ((this.code << 8) | this.byte()) >>> 0;
    if (this.code === this.range) this.corrupted = true;
  }

  private byte(): number {
    if (this.pos >= this.end) throw new Error('LZMA data truncated');
    return this.data[this.pos++];
  }

  finishedOk(): boolean {
    return this.code === 0;
  }

  private normalize(): void {
    if (this.range < 0x1000000) {
      this.range = (this.range << 8) >>> 0;
      this.code = ((this.code << 8) | this.byte()) >>> 0;
    }
  }

  direct(bits: number): number {
    let res = 0;
    do {
      this.range >>>= 1;
      this.code = (this.code - this.range) >>> 0;
      const t = this.code >>> 31 ? 0xffffffff : 0; // code went "negative"
      this.code = (this.code + (this.range & t)) >>> 0;
      if (this.code === this.range) this.corrupted = true;
      this.normalize();
      res = ((res << 1) + (t ? 0 : 1)) >>> 0;
    } while (--bits);
    return res;
  }

  bit(probs: Uint16Array, i: number): number {
    const v = probs[i];
    const bound = (this.range >>> 11) * v;
    let symbol: number;
    if (this.code < bound) {
      probs[i] = v + ((2048 - v) >>> 5);
      this.range = bound >>> 0;
      symbol = 0;
    } else {
      probs[i] = v - (v >>> 5);
      this.code = (this.code - bound) >>> 0;
      this.range = (this.range - bound) >>> 0;
      symbol = 1;
    }
    this.normalize();
    return symbol;
  }

  tree(probs: Uint16Array, base: number, bits: number): number {
    let m = 1;
    for (let i = 0; i < bits; i++) m = (m << 1) + this.bit(probs, base + m);
    return m - (1 << bits);
  }

  reverseTree(probs: Uint16Array, base: number, bits: number): number {
    let m = 1;
    let symbol = 0;
    for (let i = 0; i < bits; i++) {
      const b = this.bit(probs, base + m);
      m = (m << 1) + b;
      symbol |= b << i;
    }
    return symbol;
  }
}

const probs = (n: number) => new Uint16Array(n).fill(1024);

class LenDecoder {
  private choice = probs(2);
  private low = probs(16 << 3);
  private mid = probs(16 << 3);
  private high = probs(256);

  decode(rc: RangeDecoder, posState: number): number {
    if (rc.bit(this.choice, 0) === 0) return rc.tree(this.low, posState << 3, 3);
    if (rc.bit(this.choice, 1) === 0) return 8 + rc.tree(this.mid, posState << 3, 3);
    return 16 + rc.tree(this.high, 0, 8);
  }
}

/** The output window: everything decoded so far is kept (the whole package is small). */
class Output {
  buf: Uint8Array;
  length = 0;

  constructor(private readonly limit: number) {
    this.buf = new Uint8Array(Math.min(limit, 65536));
  }

  put(b: number): void {
    if (this.length >= this.limit) throw new Error(LZMA_OUTPUT_TOO_LARGE);
    if (this.length === this.buf.length) {
      const grown = new Uint8Array(Math.min(this.limit, this.buf.length * 2));
      grown.set(this.buf);
      this.buf = grown;
    }
    this.buf[this.length++] = b;
  }

  get(distance: number): number {
    return this.buf[this.length - distance];
  }

  result(): Uint8Array {
    return this.buf.slice(0, this.length);
  }
}

/** The LZMA model: probabilities and state carried across LZMA2 chunks unless reset. */
class LzmaModel {
  lc = 0;
  lp = 0;
  pb = 0;
  private literal = probs(0x300);
  private posSlot = probs(4 << 6);
  private posDecoders = probs(115);
  private align = probs(16);
  private isMatch = probs(192 << 4);
  private isRep = probs(12);
  private isRepG0 = probs(12);
  private isRepG1 = probs(12);
  private isRepG2 = probs(12);
  private isRep0Long = probs(192 << 4);
  private len = new LenDecoder();
  private repLen = new LenDecoder();
  private state = 0;
  private reps = [0, 0, 0, 0];

  setProperties(byte: number): void {
    if (byte >= 9 * 5 * 5) throw new Error('LZMA properties invalid');
    this.lc = byte % 9;
    byte = Math.floor(byte / 9);
    this.lp = byte % 5;
    this.pb = Math.floor(byte / 5);
  }

  resetState(): void {
    this.literal = probs(0x300 << (this.lc + this.lp));
    this.posSlot = probs(4 << 6);
    this.posDecoders = probs(115);
    this.align = probs(16);
    this.isMatch = probs(192 << 4);
    this.isRep = probs(12);
    this.isRepG0 = probs(12);
    this.isRepG1 = probs(12);
    this.isRepG2 = probs(12);
    this.isRep0Long = probs(192 << 4);
    this.len = new LenDecoder();
    this.repLen = new LenDecoder();
    this.state = 0;
    this.reps = [0, 0, 0, 0];
  }

  /**
   * Decodes until `unpacked` bytes are out (when known) or the end marker;
   * `dictStart` is where the current dictionary begins in the output.
   */
  decode(rc: RangeDecoder, out: Output, unpacked: number | null, dictStart: number, dictSize: number, allowEndMarker: boolean): void {
    const target = unpacked === null ? Infinity : out.length + unpacked;
    const pbMask = (1 << this.pb) - 1;
    const lpMask = (1 << this.lp) - 1;
    while (out.length < target) {
      const posState = out.length & pbMask;
      const s = this.state;
      if (rc.bit(this.isMatch, (s << 4) + posState) === 0) {
        const prev = out.length > dictStart ? out.get(1) : 0;
        const litState = ((out.length & lpMask) << this.lc) + (prev >>> (8 - this.lc));
        const base = 0x300 * litState;
        let symbol = 1;
        if (s >= 7) {
          let match = out.get(this.reps[0] + 1);
          do {
            const matchBit = (match >>> 7) & 1;
            match <<= 1;
            const b = rc.bit(this.literal, base + ((1 + matchBit) << 8) + symbol);
            symbol = (symbol << 1) | b;
            if (matchBit !== b) break;
          } while (symbol < 0x100);
        }
        while (symbol < 0x100) symbol = (symbol << 1) | rc.bit(this.literal, base + symbol);
        out.put(symbol - 0x100);
        this.state = s < 4 ? 0 : s < 10 ? s - 3 : s - 6;
        continue;
      }
      let len: number;
      if (rc.bit(this.isRep, s) !== 0) {
        if (out.length === dictStart) throw new Error('LZMA data corrupt');
        if (rc.bit(this.isRepG0, s) === 0) {
          if (rc.bit(this.isRep0Long, (s << 4) + posState) === 0) {
            this.state = s < 7 ? 9 : 11;
            out.put(out.get(this.reps[0] + 1));
            continue;
          }
        } else {
          let dist: number;
          if (rc.bit(this.isRepG1, s) === 0) {
            dist = this.reps[1];
          } else if (rc.bit(this.isRepG2, s) === 0) {
            dist = this.reps[2];
          } else {
            dist = this.reps[3];
            this.reps[3] = this.reps[2];
          }
          if (dist !== this.reps[1]) this.reps[2] = this.reps[1];
          this.reps[1] = this.reps[0];
          this.reps[0] = dist;
        }
        len = this.repLen.decode(rc, posState);
        this.state = s < 7 ? 8 : 11;
      } else {
        this.reps[3] = this.reps[2];
        this.reps[2] = this.reps[1];
        this.reps[1] = this.reps[0];
        len = this.len.decode(rc, posState);
        this.state = s < 7 ? 7 : 10;
        const dist = this.distance(rc, len);
        if (dist === 0xffffffff) {
          if (!allowEndMarker || (unpacked !== null && out.length !== target)) throw new Error('LZMA data corrupt');
          return;
        }
        this.reps[0] = dist;
      }
      len += 2;
      const rep0 = this.reps[0];
      if (rep0 >= dictSize || rep0 >= out.length - dictStart) throw new Error('LZMA data corrupt');
      for (let i = 0; i < len && out.length < target; i++) out.put(out.get(rep0 + 1));
    }
    if (allowEndMarker && unpacked === null) return;
  }

  private distance(rc: RangeDecoder, len: number): number {
    const lenState = Math.min(len, 3);
    const slot = rc.tree(this.posSlot, lenState << 6, 6);
    if (slot < 4) return slot;
    const bits = (slot >>> 1) - 1;
    let dist = ((2 | (slot & 1)) << bits) >>> 0;
    if (slot < 14) {
      dist = (dist + rc.reverseTree(this.posDecoders, dist - slot, bits)) >>> 0;
    } else {
      dist = (dist + ((rc.direct(bits - 4) << 4) >>> 0)) >>> 0;
      dist = (dist + rc.reverseTree(this.align, 0, 4)) >>> 0;
    }
    return dist;
  }
}

/** An LZMA-alone stream (13-byte header) with the given dictionary size in place of its own. */
export function decodeLzmaAlone(data: Uint8Array, dictSize: number, limit: number): Uint8Array {
  if (data.length < 13) throw new Error('LZMA header truncated');
  const model = new LzmaModel();
  model.setProperties(data[0]);
  model.resetState();
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const low = view.getUint32(5, true);
  const high = view.getUint32(9, true);
  const unknown = low === 0xffffffff && high === 0xffffffff;
  const size = unknown ? null : high * 2 ** 32 + low;
  if (size !== null && size > limit) throw new Error(LZMA_OUTPUT_TOO_LARGE);
  const out = new Output(limit);
  const rc = new RangeDecoder(data, 13, data.length);
  model.decode(rc, out, size, 0, Math.max(dictSize, 4096), true);
  if (rc.corrupted) throw new Error('LZMA data corrupt');
  return out.result();
}

/** Raw LZMA2 chunks (the filter's data inside an XZ block). */
export function decodeLzma2(data: Uint8Array, dictSize: number, limit: number): Uint8Array {
  const out = new Output(limit);
  const model = new LzmaModel();
  let pos = 0;
  let dictStart = 0;
  let needDictReset = true;
  let needProps = true;
  for (;;) {
    if (pos >= data.length) throw new Error('LZMA2 data truncated');
    const control = data[pos++];
    if (control === 0x00) return out.result();
    if (control === 0x01 || control === 0x02) {
      if (pos + 2 > data.length) throw new Error('LZMA2 data truncated');
      if (control === 0x01) {
        dictStart = out.length;
        needDictReset = false;
      } else if (needDictReset) {
        throw new Error('LZMA2 data corrupt');
      }
      const size = ((data[pos] << 8) | data[pos + 1]) + 1;
      pos += 2;
      if (pos + size > data.length) throw new Error('LZMA2 data truncated');
      for (let i = 0; i < size; i++) out.put(data[pos + i]);
      pos += size;
      continue;
    }
    if (control < 0x80) throw new Error('LZMA2 data corrupt');
    if (pos + 4 > data.length) throw new Error('LZMA2 data truncated');
    const unpacked = ((control & 0x1f) << 16) + (data[pos] << 8) + data[pos + 1] + 1;
    const packed = (data[pos + 2] << 8) + data[pos + 3] + 1;
    pos += 4;
    const reset = (control >>> 5) & 3;
    if (reset === 3) {
      dictStart = out.length;
      needDictReset = false;
    } else if (needDictReset) {
      throw new Error('LZMA2 data corrupt');
    }
    if (reset >= 2) {
      if (pos >= data.length) throw new Error('LZMA2 data truncated');
      model.setProperties(data[pos++]);
      if (model.lc + model.lp > 4) throw new Error('LZMA2 properties invalid');
      needProps = false;
    } else if (needProps) {
      throw new Error('LZMA2 data corrupt');
    }
    if (reset >= 1) model.resetState();
    if (pos + packed > data.length) throw new Error('LZMA2 data truncated');
    const rc = new RangeDecoder(data, pos, pos + packed);
    model.decode(rc, out, unpacked, dictStart, dictSize, false);
    if (rc.corrupted || rc.pos !== pos + packed) throw new Error('LZMA2 data corrupt');
    pos += packed;
  }
}
