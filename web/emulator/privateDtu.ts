// An emulated point-to-point DTU that speaks the AT line protocol: a MASTER with up
// to 16 radio nodes behind it, or a lone SLAVE. Its grammar, reply order and value
// tables are its own; nothing here comes from the product's parser.
//
// Replies leave on timers (`replyDelayMs`, 0 by default), so tests run it with fake
// timers just as the device emulator.

const CRLF = '\r\n';
const ITEMS = new Set(['INFO', 'UART', 'NODE', 'GROUP', 'RANGE', 'RSPTO', 'GAP', 'STATUS']);
const LOCAL_READS = new Set(['GROUP', 'RANGE', 'NODE', 'UART', 'RSPTO', 'GAP', 'STATUS']);

interface EmulatedNode {
  node: number;
  group: number;
  range: number;
  uart: [number, number, 'N' | 'E' | 'O', number];
  rsptoMs: number;
  gapMs: number;
  counters: Record<string, number>;
  /** Items this node never answers (a node that answers INFO but not UART, and so on). */
  silentItems: Set<string>;
  /** Items answered with a refusal status instead of values. */
  refusedItems: Map<string, string>;
  /** The instrument's answer to bytes passed to it; null keeps the node silent. */
  answer: (requestHex: string) => string | null;
}

interface DtuFaults {
  /** Remote requests left unaccepted (no "+GET=" / "+SEND=" line), counted down. */
  dropAccepts: number;
  /** Remote requests whose radio send fails with this reason, counted down by `txErrorTimes`. */
  txError: 'CHANNEL_BUSY' | 'RADIO_TIMEOUT' | 'RADIO_ERROR' | null;
  txErrorTimes: number;
  /** Commands refused with "ERROR:BUSY", counted down. */
  busyTimes: number;
  /** Restarts ("+READY=") sent instead of the answer to "AT+INFO?", counted down. */
  restartOnInfo: number;
  /** Send every DATA line twice. */
  duplicateData: boolean;
}

function statusFields(counters: Record<string, number>, config = 'OK', flash = 'OK'): string {
  return [`CONFIG=${config}`, `FLASH=${flash}`, ...Object.entries(counters).map(([k, v]) => `${k}=${v}`)].join(',');
}

const baseCounters = () => ({
  REQ_DROP: 0,
  RADIO_ERROR: 0,
  SENSOR_TIMEOUT: 0,
  FRAME_ERROR: 0,
  TX_DROP: 0,
  UART1_ERROR: 0,
  UART2_ERROR: 0,
});

/** A Modbus-like instrument: echoes address and function, then four registers counting up. */
function defaultInstrument(node: number): (requestHex: string) => string {
  let tick = 0;
  return (req) => {
    tick++;
    const addr = req.slice(0, 2) || '01';
    const fn = req.slice(2, 4) || '03';
    const regs = [node, tick & 0xffff, 0x00fa, 0x0123].map((v) => v.toString(16).toUpperCase().padStart(4, '0')).join('');
    return `${addr}${fn}08${regs}`;
  };
}

function emulatedNode(node: number, patch: Partial<EmulatedNode> = {}): EmulatedNode {
  return {
    node,
    group: 3,
    range: 2,
    uart: [9600, 8, 'N', 1],
    rsptoMs: 1000,
    gapMs: 0,
    counters: baseCounters(),
    silentItems: new Set(),
    refusedItems: new Map(),
    answer: defaultInstrument(node),
    ...patch,
  };
}

export class EmulatedPrivateDtu {
  role: 'MASTER' | 'SLAVE' = 'MASTER';
  model = 'QELT-DTU';
  firmware = '1.4.2';
  atVersion = 1;
  group = 3;
  range = 2;
  node = 1;
  uart: [number, number, 'N' | 'E' | 'O', number] = [9600, 8, 'N', 1];
  rsptoMs = 1000;
  gapMs = 0;
  counters: Record<string, number> = { ...baseCounters(), RETRY: 0 };
  replyDelayMs = 0;
  /** Delay between the radio lines of one remote request. */
  radioDelayMs = 5;
  readonly nodes = new Map<number, EmulatedNode>();
  readonly faults: DtuFaults = {
    dropAccepts: 0,
    txError: null,
    txErrorTimes: 0,
    busyTimes: 0,
    restartOnInfo: 0,
    duplicateData: false,
  };
  /** Every command line received, in order. */
  readonly received: string[] = [];

  private out: ((bytes: Uint8Array) => void) | null = null;
  private buffer = '';
  private nextId = 0x10;
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private clock = 0;

  constructor(nodes: number[] = [1, 2, 3]) {
    for (const n of nodes) this.nodes.set(n, emulatedNode(n));
  }

  connect(out: (bytes: Uint8Array) => void): void {
    this.out = out;
  }

  stop(): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    this.clock = 0;
  }

  /** Sends the start-up line, as the unit does after a reset. */
  restart(): void {
    this.stop();
    this.buffer = '';
    this.emit([`+READY=${this.role},${this.model},${this.firmware},${this.atVersion}`]);
  }

  receive(bytes: Uint8Array): void {
    for (let i = 0; i < bytes.length; i++) this.buffer += String.fromCharCode(bytes[i]);
    for (;;) {
      const end = this.buffer.indexOf(CRLF);
      if (end < 0) break;
      const line = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 2);
      if (line) this.command(line);
    }
    if (this.buffer.length > 600) this.buffer = '';
  }

  /** Lines leave in order, each `gapMs` after the one before. */
  private emit(lines: string[], gapMs = 0): void {
    for (const line of lines) {
      this.clock += gapMs;
      const at = this.replyDelayMs + this.clock;
      const timer = setTimeout(() => {
        this.timers.delete(timer);
        if (this.timers.size === 0) this.clock = 0;
        this.out?.(Uint8Array.from(Buffer.from(line + CRLF, 'latin1')));
      }, at);
      this.timers.add(timer);
    }
  }

  private uartText(u: [number, number, string, number]): string {
    return u.join(',');
  }

  private command(line: string): void {
    this.received.push(line);
    if (!line.startsWith('AT')) return this.emit(['ERROR:SYNTAX']);
    if (this.faults.busyTimes > 0 && line !== 'AT') {
      this.faults.busyTimes--;
      return this.emit(['ERROR:BUSY']);
    }
    if (line === 'AT') return this.emit(['OK']);
    if (line === 'AT+INFO?') {
      if (this.faults.restartOnInfo > 0) {
        this.faults.restartOnInfo--;
        return this.restart();
      }
      return this.emit([`+INFO=${this.role},${this.model},${this.firmware},${this.atVersion}`, 'OK']);
    }
    const read = /^AT\+([A-Z0-9]+)\?$/.exec(line);
    if (read) {
      const item = read[1];
      if (!LOCAL_READS.has(item)) return this.emit(['ERROR:UNSUPPORTED']);
      if (this.role === 'MASTER' && ['NODE', 'UART', 'RSPTO', 'GAP'].includes(item)) return this.emit(['ERROR:UNSUPPORTED']);
      const value: Record<string, string> = {
        GROUP: String(this.group),
        RANGE: String(this.range),
        NODE: String(this.node),
        UART: this.uartText(this.uart),
        RSPTO: String(this.rsptoMs),
        GAP: String(this.gapMs),
        STATUS: statusFields(this.counters),
      };
      return this.emit([`+${item}=${value[item]}`, 'OK']);
    }
    const remote = /^AT\+(GET|SEND)=([0-9A-F]{4}),(.+)$/.exec(line);
    if (remote) return this.remote(remote[1] as 'GET' | 'SEND', parseInt(remote[2], 16), remote[3]);
    if (line.length > 576) return this.emit(['ERROR:TOO_LONG']);
    return this.emit(['ERROR:SYNTAX']);
  }

  private remote(kind: 'GET' | 'SEND', target: number, arg: string): void {
    if (this.role !== 'MASTER') return this.emit(['ERROR:UNSUPPORTED']);
    if (target === 0) return this.emit(['ERROR:INVALID']);
    if (kind === 'GET' && !ITEMS.has(arg)) return this.emit(['ERROR:INVALID']);
    if (kind === 'SEND' && !/^([0-9A-F]{2}){1,256}$/.test(arg)) return this.emit(['ERROR:INVALID']);
    if (this.faults.dropAccepts > 0) {
      this.faults.dropAccepts--;
      return;
    }
    const id = (this.nextId++ & 0xff).toString(16).toUpperCase().padStart(2, '0');
    const lines = [`+${kind}=${id}`];
    if (this.faults.txError && this.faults.txErrorTimes > 0) {
      this.faults.txErrorTimes--;
      lines.push(`+TX=${id},ERROR,${this.faults.txError}`, `+DONE=${id}`);
      return this.emit(lines, this.radioDelayMs);
    }
    lines.push(`+TX=${id},OK`);
    for (let bit = 0; bit < 16; bit++) {
      if (!(target & (1 << bit))) continue;
      const node = this.nodes.get(bit + 1);
      if (!node) continue;
      const source = (1 << bit).toString(16).toUpperCase().padStart(4, '0');
      if (kind === 'SEND') {
        const answer = node.answer(arg);
        if (answer === null) continue;
        lines.push(`+DATA=${source},${id},${answer}`);
        if (this.faults.duplicateData) lines.push(`+DATA=${source},${id},${answer}`);
        continue;
      }
      if (node.silentItems.has(arg)) continue;
      const refusal = node.refusedItems.get(arg);
      if (refusal) {
        lines.push(`+CONFIG=${source},${id},${arg},${refusal}`);
        continue;
      }
      lines.push(`+CONFIG=${source},${id},${arg},OK,${this.nodeValue(node, arg)}`);
    }
    lines.push(`+DONE=${id}`);
    this.emit(lines, this.radioDelayMs);
  }

  private nodeValue(node: EmulatedNode, item: string): string {
    switch (item) {
      case 'INFO':
        return `SLAVE,${node.node},${node.group},${node.range}`;
      case 'UART':
        return this.uartText(node.uart);
      case 'NODE':
        return String(node.node);
      case 'GROUP':
        return String(node.group);
      case 'RANGE':
        return String(node.range);
      case 'RSPTO':
        return String(node.rsptoMs);
      case 'GAP':
        return String(node.gapMs);
      default:
        return statusFields(node.counters);
    }
  }
}
