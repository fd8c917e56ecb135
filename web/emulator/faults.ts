// Fault injection. Device faults change what the device answers; link faults change
// how its bytes reach the other end (cut into chunks, noise between frames).
import { REPLY_BUSY } from './codes';

export { REPLY_BUSY };

interface ErrorRule {
  code: number;
  remaining: number;
}

export class DeviceFaults {
  /** Replies to this many requests are swallowed (Infinity: the device is mute). */
  silentRequests = 0;
  /** Every reply leaves this many milliseconds after its request. */
  replyDelayMs = 0;
  /** The check byte of this many next reply frames is wrong. */
  corruptFrames = 0;
  private readonly errors = new Map<number, ErrorRule>();
  /** Requests of these instructions are lost on the way in: neither taken nor answered. */
  private readonly drops = new Map<number, number>();
  /** Requests of these instructions are taken, but their answers are lost on the way out. */
  private readonly mutes = new Map<number, number>();

  silence(requests = Number.POSITIVE_INFINITY): this {
    this.silentRequests = requests;
    return this;
  }

  delayReplies(ms: number): this {
    this.replyDelayMs = ms;
    return this;
  }

  corruptNext(frames = 1): this {
    this.corruptFrames = frames;
    return this;
  }

  /** Answer reads and writes of `instruction` with the reply code instead of the value. */
  answerError(instruction: number, code: number, times = Number.POSITIVE_INFINITY): this {
    this.errors.set(instruction, { code, remaining: times });
    return this;
  }

  busy(instruction: number, times = 1): this {
    return this.answerError(instruction, REPLY_BUSY, times);
  }

  /** Lose the next `times` requests of `instruction` before the device sees them. */
  drop(instruction: number, times = Number.POSITIVE_INFINITY): this {
    this.drops.set(instruction, times);
    return this;
  }

  /** Take the next `times` requests of `instruction` (a batch is 0xFF) and lose their answers. */
  mute(instruction: number, times = Number.POSITIVE_INFINITY): this {
    this.mutes.set(instruction, times);
    return this;
  }

  clear(): this {
    this.silentRequests = 0;
    this.replyDelayMs = 0;
    this.corruptFrames = 0;
    this.errors.clear();
    this.drops.clear();
    this.mutes.clear();
    return this;
  }

  takeDrop(instruction: number): boolean {
    const left = this.drops.get(instruction) ?? 0;
    if (left <= 0) return false;
    this.drops.set(instruction, left - 1);
    return true;
  }

  takeMute(instruction: number): boolean {
    const left = this.mutes.get(instruction) ?? 0;
    if (left <= 0) return false;
    this.mutes.set(instruction, left - 1);
    return true;
  }

  /** The reply code to give instead of the value, consuming one use of the rule. */
  takeError(instruction: number): number | null {
    const rule = this.errors.get(instruction);
    if (!rule || rule.remaining <= 0) return null;
    rule.remaining -= 1;
    return rule.code;
  }

  takeSilence(): boolean {
    if (this.silentRequests <= 0) return false;
    this.silentRequests -= 1;
    return true;
  }

  takeCorruption(): boolean {
    if (this.corruptFrames <= 0) return false;
    this.corruptFrames -= 1;
    return true;
  }
}

/** Small deterministic generator so that noisy scenarios repeat exactly. */
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** Cut points of one delivery: chunk lengths, or a fixed chunk size. */
export type Chunking = 'whole' | 'byte' | number | ((bytes: Uint8Array) => number[]);

export class LinkShaper {
  chunking: Chunking = 'whole';
  /** Bytes put on the line before each delivery, or null. */
  noise: (() => number[]) | null = null;

  /** Random bytes (never a frame header) of up to `maxLength` before each delivery. */
  randomNoise(seed: number, maxLength = 8): this {
    const random = seededRandom(seed);
    this.noise = () => {
      const length = Math.floor(random() * (maxLength + 1));
      const bytes: number[] = [];
      for (let i = 0; i < length; i++) {
        let byte = Math.floor(random() * 256);
        if (byte === 0xce) byte = 0xcf;
        bytes.push(byte);
      }
      return bytes;
    };
    return this;
  }

  /** Chunks at random lengths between 1 and `maxChunk`. */
  randomChunks(seed: number, maxChunk = 7): this {
    const random = seededRandom(seed);
    this.chunking = (bytes) => {
      const lengths: number[] = [];
      let left = bytes.length;
      while (left > 0) {
        const n = Math.min(left, 1 + Math.floor(random() * maxChunk));
        lengths.push(n);
        left -= n;
      }
      return lengths;
    };
    return this;
  }

  shape(frame: Uint8Array): Uint8Array[] {
    const noise = this.noise?.() ?? [];
    const bytes = noise.length > 0 ? Uint8Array.from([...noise, ...frame]) : frame;
    let lengths: number[];
    if (this.chunking === 'whole') lengths = [bytes.length];
    else if (this.chunking === 'byte') lengths = new Array<number>(bytes.length).fill(1);
    else if (typeof this.chunking === 'number') {
      const size = Math.max(1, Math.floor(this.chunking));
      lengths = [];
      for (let left = bytes.length; left > 0; left -= size) lengths.push(Math.min(size, left));
    } else lengths = this.chunking(bytes);
    const chunks: Uint8Array[] = [];
    let offset = 0;
    for (const length of lengths) {
      if (length <= 0) continue;
      chunks.push(bytes.slice(offset, offset + length));
      offset += length;
    }
    if (offset < bytes.length) chunks.push(bytes.slice(offset));
    return chunks;
  }
}

/** Parses one `--fault` option of the command line onto the faults. */
export function applyFaultOption(text: string, device: DeviceFaults, link: LinkShaper): void {
  const [name, ...args] = text.split(':');
  const num = (i: number, fallback?: number) => {
    const raw = args[i];
    if (raw === undefined || raw === '') {
      if (fallback === undefined) throw new Error(`fault ${name} needs argument ${i + 1}`);
      return fallback;
    }
    const value = Number(raw);
    if (!Number.isFinite(value)) throw new Error(`fault ${name}: bad number ${raw}`);
    return value;
  };
  switch (name) {
    case 'silence':
      device.silence(num(0, Number.POSITIVE_INFINITY));
      return;
    case 'error':
      device.answerError(num(0), num(1), num(2, Number.POSITIVE_INFINITY));
      return;
    case 'busy':
      device.busy(num(0), num(1, 1));
      return;
    case 'drop':
      device.drop(num(0), num(1, Number.POSITIVE_INFINITY));
      return;
    case 'mute':
      device.mute(num(0), num(1, Number.POSITIVE_INFINITY));
      return;
    case 'late':
      device.delayReplies(num(0));
      return;
    case 'corrupt':
      device.corruptNext(num(0, 1));
      return;
    case 'split':
      link.chunking = args[0] === 'random' ? 'whole' : num(0, 1);
      if (args[0] === 'random') link.randomChunks(num(1, 1));
      return;
    case 'noise':
      link.randomNoise(num(0, 1), num(1, 8));
      return;
    default:
      throw new Error(`unknown fault ${name}`);
  }
}
