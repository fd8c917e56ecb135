// The device's side of a firmware transfer: it takes the start frame (0x90),
// then the raw 0xD8 packets, deciphers each with the forward AES-128 cipher
// (Node's own, not the product's), checks the XOR and the sector and packet
// indexes, reassembles the image, checks its CRC-32 (computed bit by bit
// here) and, after the reset, copies it to "flash" with 0x92 progress and a
// final 0x91 SUCCESS. Faults can be injected per block and per stage.
//
// Layout of what the device hears and says, written out from the device's
// point of view:
//   start:   CE DE 90 clear len(4, BE) crc(4, BE) session(4, BE) target 00*6 xor EC ED
//   packet:  D8 hdr(2, BE: sector<<10 | packet<<4 | flag) cipher(16..128) xor(cipher)
//   answers: CE DE 91 status [sector packet] xor EC ED; CE DE 92 current total xor EC ED;
//            CE DE 90 <echo of the start data> target indexed xor EC ED; CE DE 01 cmd code xor EC ED
import { createCipheriv } from 'node:crypto';
import type { EmulatedDevice } from './device';

const SECTOR = 2048;
const SLICE = 128;

const enum Instr {
  Reply = 0x01,
  Wake = 0x02,
  Reset = 0x04,
  Start = 0x90,
  State = 0x91,
  Progress = 0x92,
}

const FirmwareStatus = Object.freeze({
  Accepted: 0x00,
  CrcError: 0x01,
  LengthError: 0x02,
  XorError: 0x04,
  HeadError: 0x05,
  WaitingFlash: 0x21,
  Success: 0x22,
  LatestVersion: 0x24,
});

/** CRC-32 of ZIP, bit by bit. */
function crc32Bitwise(bytes: ArrayLike<number>, end = bytes.length): number {
  let crc = 0xffffffff;
  for (let i = 0; i < end; i++) {
    crc ^= bytes[i];
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function answerFrame(instr: number, data: number[]): Uint8Array {
  let x = instr;
  for (const b of data) x ^= b;
  return Uint8Array.from([0xce, 0xde, instr, ...data, x & 0xff, 0xec, 0xed]);
}

function be32(d: ArrayLike<number>, at: number): number {
  return ((d[at] << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3]) >>> 0;
}

/** Forward AES-128-ECB over whole blocks, as the device's boot code applies it. */
function forwardCipher(key: Uint8Array, bytes: Uint8Array): Uint8Array {
  const cipher = createCipheriv('aes-128-ecb', key, null);
  cipher.setAutoPadding(false);
  return new Uint8Array(Buffer.concat([cipher.update(bytes), cipher.final()]));
}

interface InstalledImage {
  len: number;
  crc: number;
  bytes: Uint8Array;
}

type StartAnswerMode = 'echo' | 'reply' | 'silent';

/** Faults a test can switch on; every count is consumed as it fires. */
class FirmwareFaults {
  /** Per block (1-based): statuses to answer instead of accepting, in order, one per send. */
  readonly blockStatuses = new Map<number, number[]>();
  /** Blocks whose next answer is lost (the packet is taken, the answer never leaves). */
  readonly lostAnswers = new Map<number, number>();
  /** After this block the device goes silent (a dropped link). */
  silentAfterBlock: number | null = null;
  /**
   * When set, the dropped link comes back this many ms after it fell: the
   * device powers up again, having lost the transfer but not its flash. The
   * drop then fires once.
   */
  backAfterMs: number | null = null;
  /** The drop waits for a transfer of this image (null: any). */
  silentTarget: 'app' | 'bootloader' | null = null;
  /** No final status after the flash copy: true for every copy, a number for that many copies. */
  noFinalStatus: boolean | number = false;
  /** The final packet is answered with SUCCESS instead of WAITING_FLASH. */
  successOnFinalPacket = false;
}

interface Receiving {
  target: 'app' | 'bootloader';
  len: number;
  crc: number;
  key: Uint8Array;
  total: number;
  image: Uint8Array;
  nextPos: number;
  blockCount: number;
  /** Whether the start answer announced indexed block answers. */
  indexed: boolean;
}

export class EmulatedFirmware {
  /** The 12-byte prefix built into this device's firmware. */
  keyPrefix: Uint8Array;
  /** Whether the echo of the start frame announces indexed block answers. */
  indexedAnswers = true;
  startAnswer: StartAnswerMode = 'echo';
  /** Whether the running firmware accepts a bootloader target (older ones echo "app"). */
  acceptsBootloader = true;
  /** Time the flash copy takes per 2048-byte sector, and its progress steps. */
  flashMsPerSector = 5;
  readonly faults = new FirmwareFaults();
  readonly installed: Partial<Record<'app' | 'bootloader', InstalledImage>> = {};
  /** Every packet heard: sector, packet, flag and the block it was taken as (0 when refused). */
  readonly packets: { sector: number; packet: number; flag: number; accepted: boolean }[] = [];
  readonly starts: { clear: boolean; len: number; crc: number; target: string }[] = [];
  resets = 0;
  /** Called when an image has reached flash (or was confirmed on its last packet). */
  onInstalled: (target: 'app' | 'bootloader', image: InstalledImage) => void = () => {};
  private receiving: Receiving | null = null;
  private pendingFlash: Receiving | null = null;
  private buffer: number[] = [];
  private silent = false;
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private output: (bytes: Uint8Array) => void = () => {};

  constructor(keyPrefix: Uint8Array, private readonly device: EmulatedDevice | null = null) {
    if (keyPrefix.length !== 12) throw new Error('the key prefix has 12 bytes');
    this.keyPrefix = keyPrefix;
  }

  connect(output: (bytes: Uint8Array) => void): void {
    this.output = output;
    this.device?.connect(output);
  }

  stop(): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    this.device?.stop();
  }

  /** The device powers up again: the link is back, a transfer in progress is lost. */
  restart(): void {
    this.stop();
    this.silent = false;
    this.receiving = null;
    this.pendingFlash = null;
    this.buffer = [];
  }

  get isSilent(): boolean {
    return this.silent;
  }

  /** Bytes from the link. Start frames, packets and resets are the firmware's; the rest goes to the device. */
  receive(chunk: ArrayLike<number>): void {
    for (let i = 0; i < chunk.length; i++) this.buffer.push(chunk[i] & 0xff);
    for (;;) {
      if (this.buffer.length === 0) return;
      const head = this.buffer[0];
      if (head === 0xd8 && this.receiving) {
        const need = this.packetLength();
        if (need === null || this.buffer.length < need) return;
        this.takePacket(this.buffer.splice(0, need));
        continue;
      }
      if (head === 0xce) {
        if (this.buffer.length < 2) return;
        if (this.buffer[1] !== 0xde) {
          this.buffer.shift();
          continue;
        }
        const end = this.frameEnd();
        if (end < 0) return;
        const frame = this.buffer.splice(0, end);
        this.takeFrame(frame);
        continue;
      }
      this.buffer.shift();
    }
  }

  private frameEnd(): number {
    for (let i = 3; i + 1 < this.buffer.length; i++) {
      if (this.buffer[i] !== 0xec || this.buffer[i + 1] !== 0xed) continue;
      let x = 0;
      for (let k = 2; k < i - 1; k++) x ^= this.buffer[k];
      if (x === this.buffer[i - 1]) return i + 2;
    }
    return -1;
  }

  private takeFrame(frame: number[]): void {
    // A dropped link carries nothing, the protocol's frames included.
    if (this.silent) return;
    const instr = frame[2];
    const data = frame.slice(3, frame.length - 3);
    if (instr === Instr.Start && data.length >= 20) {
      this.takeStart(data);
      return;
    }
    if (instr === Instr.Reset) {
      this.resets += 1;
      const image = this.pendingFlash;
      this.pendingFlash = null;
      this.receiving = null;
      if (image) this.copyToFlash(image);
      return;
    }
    if (this.device) this.device.receive(Uint8Array.from(frame));
    else if (instr === Instr.Wake) this.send(answerFrame(Instr.Reply, [0x00, 0x00]));
  }

  private takeStart(d: number[]): void {
    const clear = d[0] !== 0;
    const len = be32(d, 1);
    const crc = be32(d, 5);
    const session = be32(d, 9);
    const target = d[13] === 1 ? 'bootloader' : 'app';
    this.starts.push({ clear, len, crc, target });
    const have = this.installed[target];
    if (have && have.len === len && have.crc === crc) {
      this.send(answerFrame(Instr.State, [FirmwareStatus.LatestVersion]));
      return;
    }
    if (this.startAnswer === 'silent') return;
    if (this.startAnswer === 'reply') {
      this.send(answerFrame(Instr.Reply, [Instr.Start, 0x00]));
    } else {
      const echoed = target === 'bootloader' && !this.acceptsBootloader ? 0 : d[13];
      this.send(answerFrame(Instr.Start, [...d.slice(0, 13), echoed, this.indexedAnswers ? 1 : 0]));
    }
    if (!clear) return;
    const key = new Uint8Array(16);
    key.set(this.keyPrefix);
    key.set([session & 0xff, (session >>> 8) & 0xff, (session >>> 16) & 0xff, session >>> 24], 12);
    this.receiving = { target, len, crc, key, total: len + 4, image: new Uint8Array(len + 4), nextPos: 0, blockCount: 0, indexed: this.startAnswer === 'echo' && this.indexedAnswers };
  }

  /** Bytes of the packet at the head of the buffer, from where its header puts it. */
  private packetLength(): number | null {
    if (this.buffer.length < 3 || !this.receiving) return null;
    const header = (this.buffer[1] << 8) | this.buffer[2];
    const pos = (header >> 10) * SECTOR + ((header >> 4) & 0x3f) * SLICE;
    const plain = Math.max(16, Math.min(SLICE, this.receiving.total - pos));
    return 3 + Math.ceil(plain / 16) * 16 + 1;
  }

  private takePacket(bytes: number[]): void {
    const r = this.receiving!;
    const header = (bytes[1] << 8) | bytes[2];
    const sector = header >> 10;
    const packet = (header >> 4) & 0x3f;
    const flag = header & 0x03;
    const cipher = Uint8Array.from(bytes.slice(3, bytes.length - 1));
    let x = 0;
    for (const b of cipher) x ^= b;
    const pos = sector * SECTOR + packet * SLICE;
    const block = pos / SLICE + 1;
    const answer = (status: number) => {
      const lost = this.faults.lostAnswers.get(block) ?? 0;
      if (lost > 0) {
        this.faults.lostAnswers.set(block, lost - 1);
        return;
      }
      this.send(answerFrame(Instr.State, r.indexed ? [status, sector, packet] : [status]));
    };
    if (this.silent) return;
    const injected = this.faults.blockStatuses.get(block);
    if (injected && injected.length > 0) {
      this.packets.push({ sector, packet, flag, accepted: false });
      answer(injected.shift()!);
      return;
    }
    if (x !== bytes[bytes.length - 1]) {
      this.packets.push({ sector, packet, flag, accepted: false });
      answer(FirmwareStatus.XorError);
      return;
    }
    if (pos > r.nextPos || pos >= r.total) {
      this.packets.push({ sector, packet, flag, accepted: false });
      answer(FirmwareStatus.HeadError);
      return;
    }
    const plain = forwardCipher(r.key, cipher);
    const take = Math.min(SLICE, r.total - pos);
    const isFinal = pos + take === r.total;
    const isSectorEnd = isFinal || (pos + take) % SECTOR === 0;
    if (flag !== (isFinal ? 3 : isSectorEnd ? 1 : 0)) {
      this.packets.push({ sector, packet, flag, accepted: false });
      answer(FirmwareStatus.HeadError);
      return;
    }
    r.image.set(plain.subarray(0, take), pos);
    if (pos === r.nextPos) r.nextPos += take;
    r.blockCount = Math.max(r.blockCount, block);
    this.packets.push({ sector, packet, flag, accepted: true });
    const drops = this.faults.silentTarget === null || this.faults.silentTarget === r.target;
    if (this.faults.silentAfterBlock !== null && drops && block >= this.faults.silentAfterBlock) {
      this.silent = true;
      const back = this.faults.backAfterMs;
      if (back !== null) {
        this.faults.silentAfterBlock = null;
        this.after(back, () => this.restart());
      }
      return;
    }
    if (!isFinal) {
      answer(FirmwareStatus.Accepted);
      return;
    }
    const footer = (r.image[r.len] | (r.image[r.len + 1] << 8) | (r.image[r.len + 2] << 16) | (r.image[r.len + 3] << 24)) >>> 0;
    if (crc32Bitwise(r.image, r.len) !== r.crc || footer !== r.crc) {
      this.receiving = null;
      answer(FirmwareStatus.CrcError);
      return;
    }
    this.receiving = null;
    if (this.faults.successOnFinalPacket) {
      this.install(r);
      answer(FirmwareStatus.Success);
      return;
    }
    this.pendingFlash = r;
    answer(FirmwareStatus.WaitingFlash);
  }

  private copyToFlash(image: Receiving): void {
    const sectors = Math.max(1, Math.ceil(image.len / SECTOR));
    const steps = Math.min(sectors, 10);
    for (let i = 1; i <= steps; i++) {
      this.after((i * sectors * this.flashMsPerSector) / steps, () => this.send(answerFrame(Instr.Progress, [i, steps])));
    }
    this.after(sectors * this.flashMsPerSector + 1, () => {
      this.install(image);
      const withhold = this.faults.noFinalStatus;
      if (typeof withhold === 'number' && withhold > 0) this.faults.noFinalStatus = withhold - 1;
      if (withhold === false || withhold === 0) this.send(answerFrame(Instr.State, [FirmwareStatus.Success]));
    });
  }

  private install(image: Receiving): void {
    const installed = { len: image.len, crc: image.crc, bytes: image.image };
    this.installed[image.target] = installed;
    this.onInstalled(image.target, installed);
  }

  private after(ms: number, run: () => void): void {
    const t = setTimeout(() => {
      this.timers.delete(t);
      run();
    }, ms);
    this.timers.add(t);
  }

  private send(bytes: Uint8Array): void {
    if (this.silent) return;
    queueMicrotask(() => this.output(bytes));
  }
}

/**
 * A fault from the command line: `xor:BLOCK[:TIMES]` (check errors on a block),
 * `lose:BLOCK[:TIMES]` (its answers lost), `silent-after:BLOCK[:MS[:TARGET]]`
 * (the link drops after that block, of the TARGET image only when named; with
 * MS it comes back that much later, the device restarted), `no-final[:TIMES]` (no status after the flash copy: every copy, or
 * the next TIMES), `plain-reply` (the start frame answered with a plain reply:
 * no indexed answers).
 */
export function applyFirmwareFault(text: string, fw: EmulatedFirmware): void {
  const [kind, a, b, c] = text.split(':');
  const n = (v: string | undefined, fallback?: number) => {
    const value = v === undefined ? fallback : Number(v);
    if (value === undefined || !Number.isInteger(value) || value < 0) throw new Error(`bad firmware fault ${text}`);
    return value;
  };
  switch (kind) {
    case 'xor':
      fw.faults.blockStatuses.set(n(a), Array(n(b, 1)).fill(FirmwareStatus.XorError));
      return;
    case 'lose':
      fw.faults.lostAnswers.set(n(a), n(b, 1));
      return;
    case 'silent-after':
      fw.faults.silentAfterBlock = n(a);
      fw.faults.backAfterMs = b === undefined || b === '' ? null : n(b);
      if (c !== undefined && c !== 'app' && c !== 'bootloader') throw new Error(`bad firmware fault ${text}`);
      fw.faults.silentTarget = c ?? null;
      return;
    case 'no-final':
      fw.faults.noFinalStatus = a === undefined ? true : n(a);
      return;
    case 'plain-reply':
      fw.startAnswer = 'reply';
      return;
    default:
      throw new Error(`unknown firmware fault ${text}`);
  }
}

/** The 12-byte key prefix from 24 hexadecimal digits. */
export function keyPrefixFromHex(text: string): Uint8Array {
  const digits = text.replace(/[^0-9a-fA-F]/g, '');
  if (digits.length !== 24) throw new Error('--firmware wants 24 hexadecimal digits');
  return Uint8Array.from(digits.match(/../g)!.map((h) => parseInt(h, 16)));
}
