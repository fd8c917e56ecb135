// The AT line protocol of the point-to-point DTU: masks, command lines, the line
// assembler of the receive side and the parser that turns one line into a typed
// event. Every check failure is an AtProtocolError so that the session can log it
// and keep waiting instead of failing the request.
import { bytesToCharCodes } from '../../utils/arrays';
import { hexByte } from '../../utils/bytes';

const AT_MAX_LINE = 576;
const AT_MAX_DATA_BYTES = 256;

type AtErrorCode =
  | 'INVALID_LINE'
  | 'INVALID_MASK'
  | 'INVALID_ITEM'
  | 'INVALID_REQUEST_ID'
  | 'MISMATCH'
  | 'INVALID_SOURCE'
  | 'INVALID_HEX'
  | 'UNEXPECTED_EVENT'
  | 'INVALID_NODE';

export class AtProtocolError extends Error {
  constructor(
    message: string,
    readonly code: AtErrorCode,
    readonly line?: string,
  ) {
    super(message);
    this.name = 'AtProtocolError';
  }
}

const AT_ITEMS = ['INFO', 'UART', 'NODE', 'GROUP', 'RANGE', 'RSPTO', 'GAP', 'STATUS'] as const;
export type AtItem = (typeof AT_ITEMS)[number];
const LOCAL_FIELDS = ['GROUP', 'RANGE', 'NODE', 'UART', 'RSPTO', 'GAP'] as const;
type LocalField = (typeof LOCAL_FIELDS)[number];
const AT_ERROR_CODES = [
  'SYNTAX',
  'TOO_LONG',
  'INVALID',
  'UNSUPPORTED',
  'BUSY',
  'READONLY',
  'FLASH_ERROR',
  'INTERNAL',
] as const;
type AtErrorName = (typeof AT_ERROR_CODES)[number];
const TX_ERRORS = ['CHANNEL_BUSY', 'RADIO_TIMEOUT', 'RADIO_ERROR'] as const;
type TxError = (typeof TX_ERRORS)[number];
const CONFIG_STATUSES = ['OK', 'INVALID', 'UNSUPPORTED', 'BUSY', 'READONLY', 'FLASH_ERROR'] as const;
type ConfigStatus = (typeof CONFIG_STATUSES)[number];
const UART_BAUDS = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200] as const;
const STATUS_COUNTERS = [
  'REQ_DROP',
  'RADIO_ERROR',
  'SENSOR_TIMEOUT',
  'FRAME_ERROR',
  'TX_DROP',
  'UART1_ERROR',
  'UART2_ERROR',
] as const;

const MAX_COUNTER = Number.MAX_SAFE_INTEGER;

export interface UartValue {
  baud: number;
  dataBits: number;
  parity: 'N' | 'E' | 'O';
  stopBits: number;
}

export interface StatusRecord {
  config: 'OK' | 'INVALID';
  flash: 'OK' | 'ERROR';
  counters: Record<string, number>;
  rawFields: Record<string, string>;
}

export interface Identity {
  role: 'MASTER' | 'SLAVE';
  model: string;
  firmwareVersion: string;
  atVersion: number;
}

interface IdFields {
  requestId: number;
  requestIdHex: string;
}
interface SourceFields extends IdFields {
  sourceMask: number;
  sourceMaskHex: string;
  sourceNode: number;
}

type ConfigValue =
  | { item: 'INFO'; role: 'SLAVE'; node: number; group: number; range: number }
  | ({ item: 'UART' } & UartValue)
  | { item: 'STATUS'; value: StatusRecord }
  | { item: 'NODE' | 'GROUP' | 'RANGE' | 'RSPTO' | 'GAP'; value: number };

export type AtEvent = { raw: string } & (
  | { type: 'ok' }
  | { type: 'error'; error: AtErrorName }
  | ({ type: 'info' } & Identity)
  | ({ type: 'ready' } & Identity)
  | { type: 'status'; status: StatusRecord }
  | { type: 'local'; field: LocalField; value: number | UartValue }
  | ({ type: 'accept'; kind: 'SEND' | 'GET' | 'SET' } & IdFields)
  | ({ type: 'tx'; status: 'OK' | 'ERROR'; error?: TxError } & IdFields)
  | ({ type: 'data'; dataHex: string; byteLength: number } & SourceFields)
  | ({ type: 'config'; item: AtItem; status: ConfigStatus; value?: ConfigValue } & SourceFields)
  | ({ type: 'done' } & IdFields)
);

export type AtEventOf<T extends AtEvent['type']> = Extract<AtEvent, { type: T }>;

/** What the parser needs to know about the remote request that is open. */
export interface RemoteContext {
  kind: 'SEND' | 'GET' | 'SET';
  requestId?: number | null;
  targetMask: string;
  item?: AtItem | null;
  /** The accept kind expected while the request still waits for its acceptance. */
  expectAccept?: 'SEND' | 'GET' | 'SET' | null;
}

// ---------------------------------------------------------------- masks and nodes

function fail(message: string, code: AtErrorCode, line?: string): never {
  throw new AtProtocolError(message, code, line);
}

export function nodeToMask(node: number): number {
  if (!Number.isInteger(node) || node < 1 || node > 16) fail('NODE must be an integer from 1 to 16', 'INVALID_NODE');
  return 1 << (node - 1);
}

export function nodesToMask(nodes: readonly number[]): number {
  if (nodes.length === 0) fail('At least one NODE must be selected', 'INVALID_NODE');
  let mask = 0;
  for (const node of nodes) mask |= nodeToMask(node);
  return mask;
}

export function maskToHex(mask: number, label = 'TARGET_MASK'): string {
  if (!Number.isInteger(mask) || mask < 0 || mask > 0xffff) fail(`${label} must be an unsigned 16-bit value`, 'INVALID_MASK');
  return mask.toString(16).toUpperCase().padStart(4, '0');
}

/** A mask given as a number or as four hex digits of either case; `allowZero` for read-back. */
function parseMask(value: number | string, label = 'TARGET_MASK', allowZero = false): number {
  let mask: number;
  if (typeof value === 'number') {
    maskToHex(value, label);
    mask = value;
  } else {
    if (!/^[0-9A-Fa-f]{4}$/.test(value)) fail(`${label} must be exactly four hexadecimal characters`, 'INVALID_MASK');
    mask = parseInt(value, 16);
  }
  if (mask === 0 && !allowZero) fail(`${label} must not be 0000`, 'INVALID_MASK');
  return mask;
}

export function maskToNodes(mask: number | string): number[] {
  const value = parseMask(mask, 'MASK', true);
  const nodes: number[] = [];
  for (let bit = 0; bit < 16; bit++) if (value & (1 << bit)) nodes.push(bit + 1);
  return nodes;
}

export function targetMaskHex(target: readonly number[] | number | string): string {
  if (Array.isArray(target)) return maskToHex(nodesToMask(target));
  return maskToHex(parseMask(target as number | string));
}

function requestIdHex(id: number | string): string {
  if (typeof id === 'number') {
    if (!Number.isInteger(id) || id < 0 || id > 255) fail('request_id must be an unsigned 8-bit value', 'INVALID_REQUEST_ID');
    return hexByte(id);
  }
  if (!/^[0-9A-Fa-f]{2}$/.test(id)) fail('request_id must be exactly two hexadecimal characters', 'INVALID_REQUEST_ID');
  return id.toUpperCase();
}

// ---------------------------------------------------------------- commands

export function checkCommand(command: string): string {
  if (command.length > AT_MAX_LINE) fail('AT command exceeds 576 ASCII characters', 'INVALID_LINE');
  if (/[ \t\r\n]/.test(command)) fail('AT command contains whitespace', 'INVALID_LINE');
  if (/[^\x00-\x7e]/.test(command)) fail('AT command contains a non-ASCII byte', 'INVALID_LINE');
  return command;
}

/** The data of a SEND in upper case, checked for the protocol's byte range. */
export function normalizeDataHex(data: string): string {
  if (!/^[0-9A-Fa-f]*$/.test(data)) fail('DATA_HEX must contain hexadecimal characters only', 'INVALID_HEX');
  if (data.length % 2 !== 0) fail('DATA_HEX must contain an even number of characters', 'INVALID_HEX');
  const bytes = data.length / 2;
  if (bytes < 1 || bytes > AT_MAX_DATA_BYTES) fail('DATA_HEX must contain 1 to 256 bytes', 'INVALID_HEX');
  return data.toUpperCase();
}

function checkItem(item: string): AtItem {
  if (!(AT_ITEMS as readonly string[]).includes(item)) fail(`Unsupported AT item: ${item}`, 'INVALID_ITEM');
  return item as AtItem;
}

export const buildProbe = (): string => 'AT';
export const buildInfoQuery = (): string => 'AT+INFO?';
export function buildLocalRead(item: Exclude<AtItem, 'INFO'> | string): string {
  const checked = checkItem(item);
  if (checked === 'INFO') return buildInfoQuery();
  return checkCommand(`AT+${checked}?`);
}
export function buildGet(target: readonly number[] | number | string, item: AtItem | string): string {
  return checkCommand(`AT+GET=${targetMaskHex(target)},${checkItem(item)}`);
}
export function buildSend(target: readonly number[] | number | string, dataHex: string): string {
  return checkCommand(`AT+SEND=${targetMaskHex(target)},${normalizeDataHex(dataHex)}`);
}
/** The bytes of a command on the wire. */
export const withCrlf = (command: string): string => `${command}\r\n`;

// ---------------------------------------------------------------- line assembler

/** Cuts CR LF framed lines out of a byte stream; faults discard up to the next CR LF. */
export class AtLineAssembler {
  private buf: number[] = [];
  private sawCr = false;
  private discarding = false;
  private discardCr = false;

  constructor(
    private readonly onLine: (line: string) => void,
    private readonly onFault: (text: string) => void,
  ) {}

  reset(): void {
    this.buf = [];
    this.sawCr = false;
    this.discarding = false;
    this.discardCr = false;
  }

  push(bytes: Iterable<number>): void {
    for (const b of bytes) this.byte(b);
  }

  private fault(text: string, byteIsCr = false): void {
    this.buf = [];
    this.sawCr = false;
    this.discarding = true;
    this.discardCr = byteIsCr;
    this.onFault(text);
  }

  private byte(b: number): void {
    if (this.discarding) {
      if (this.discardCr && b === 0x0a) {
        this.discarding = false;
        this.discardCr = false;
      } else this.discardCr = b === 0x0d;
      return;
    }
    if (this.sawCr) {
      this.sawCr = false;
      if (b === 0x0a) {
        const line = bytesToCharCodes(this.buf);
        this.buf = [];
        if (line.length > 0) this.onLine(line);
        return;
      }
      this.fault('CR was not followed by LF', b === 0x0d);
      return;
    }
    if (b === 0x0d) {
      this.sawCr = true;
      return;
    }
    if (b === 0x0a) return this.fault('received LF without CR');
    if (b < 0x20 || b > 0x7e) {
      return this.fault(`received non-ASCII byte 0x${hexByte(b)}`);
    }
    if (this.buf.length >= AT_MAX_LINE) return this.fault('AT line exceeds 576 characters');
    this.buf.push(b);
  }
}

// ---------------------------------------------------------------- parser

function checkLine(input: unknown): string {
  if (typeof input !== 'string') fail('AT line must be text', 'INVALID_LINE');
  const line = input.endsWith('\r\n') ? input.slice(0, -2) : input;
  if (line.length === 0) fail('AT line must not be empty', 'INVALID_LINE');
  if (line.length > AT_MAX_LINE) fail('AT line exceeds 576 ASCII characters', 'INVALID_LINE', line);
  if (/[\r\n]/.test(line)) fail('AT line contains an embedded CR or LF', 'INVALID_LINE', line);
  if (/[^\x20-\x7e]/.test(line)) fail('AT line contains a non-ASCII byte', 'INVALID_LINE', line);
  return line;
}

function unsigned(text: string, label: string, min: number, max: number, line: string): number {
  if (!/^[0-9]+$/.test(text)) fail(`${label} must be unsigned decimal`, 'INVALID_LINE', line);
  const value = Number(text);
  if (!Number.isSafeInteger(value) || value < min || value > max) {
    fail(`${label} must be between ${min} and ${max}`, 'INVALID_LINE', line);
  }
  return value;
}

const ITEM_RANGES: Record<'NODE' | 'GROUP' | 'RANGE' | 'RSPTO' | 'GAP', [number, number]> = {
  NODE: [1, 16],
  GROUP: [0, 255],
  RANGE: [1, 6],
  RSPTO: [50, 60000],
  GAP: [0, 100],
};

function parseUart(values: string[], line: string): UartValue {
  if (values.length !== 4) fail('UART requires exactly four values', 'INVALID_LINE', line);
  const baud = unsigned(values[0], 'UART baud', 1200, 115200, line);
  if (!(UART_BAUDS as readonly number[]).includes(baud)) fail(`Unsupported UART baud: ${values[0]}`, 'INVALID_LINE', line);
  const dataBits = unsigned(values[1], 'UART data bits', 7, 8, line);
  const parity = values[2];
  if (parity !== 'N' && parity !== 'E' && parity !== 'O') fail('UART parity must be N, E, or O', 'INVALID_LINE', line);
  const stopBits = unsigned(values[3], 'UART stop bits', 1, 2, line);
  return { baud, dataBits, parity, stopBits };
}

function parseStatusRecord(text: string, line = text): StatusRecord {
  const fields = text.split(',');
  const rawFields: Record<string, string> = Object.create(null);
  const counters: Record<string, number> = Object.create(null);
  let config: StatusRecord['config'] | undefined;
  let flash: StatusRecord['flash'] | undefined;
  for (const field of fields) {
    if (field === '') fail('STATUS must contain KEY=VALUE fields', 'INVALID_LINE', line);
    const eq = field.indexOf('=');
    if (eq <= 0 || eq === field.length - 1 || field.indexOf('=', eq + 1) !== -1) {
      fail(`Invalid STATUS field: ${field}`, 'INVALID_LINE', line);
    }
    const key = field.slice(0, eq);
    const value = field.slice(eq + 1);
    if (!/^[A-Z][A-Z0-9_]*$/.test(key)) fail(`Invalid STATUS key: ${key}`, 'INVALID_LINE', line);
    if (key in rawFields) fail(`Duplicate STATUS key: ${key}`, 'INVALID_LINE', line);
    rawFields[key] = value;
    if (key === 'CONFIG') {
      if (value !== 'OK' && value !== 'INVALID') fail('STATUS CONFIG must be OK or INVALID', 'INVALID_LINE', line);
      config = value;
    } else if (key === 'FLASH') {
      if (value !== 'OK' && value !== 'ERROR') fail('STATUS FLASH must be OK or ERROR', 'INVALID_LINE', line);
      flash = value;
    } else {
      counters[key] = unsigned(value, `STATUS ${key}`, 0, MAX_COUNTER, line);
    }
  }
  if (!config || !flash) fail('STATUS is missing CONFIG or FLASH', 'INVALID_LINE', line);
  for (const key of STATUS_COUNTERS) if (!(key in counters)) fail(`STATUS is missing ${key}`, 'INVALID_LINE', line);
  return { config, flash, counters: { ...counters }, rawFields: { ...rawFields } };
}

function parseIdentity(kind: 'INFO' | 'READY', rest: string, line: string): Identity {
  const values = rest.split(',');
  if (values.length !== 4) fail(`${kind} requires exactly four values`, 'INVALID_LINE', line);
  const [role, model, firmwareVersion, at] = values;
  if (role !== 'MASTER' && role !== 'SLAVE') fail(`Invalid role: ${role}`, 'INVALID_LINE', line);
  if (!model || !firmwareVersion || /\s/.test(model) || /\s/.test(firmwareVersion)) {
    fail('MODEL and FW_VERSION must not contain spaces or commas', 'INVALID_LINE', line);
  }
  return { role, model, firmwareVersion, atVersion: unsigned(at, 'AT_VERSION', 0, MAX_COUNTER, line) };
}

function parseRequestId(text: string, line: string): number {
  if (!/^[0-9A-F]{2}$/.test(text)) fail('request_id must be two uppercase hexadecimal characters', 'INVALID_REQUEST_ID', line);
  return parseInt(text, 16);
}

function matchId(text: string, context: RemoteContext, line: string): IdFields {
  const id = parseRequestId(text, line);
  if (context.requestId !== id) {
    const expected = context.requestId == null ? '--' : requestIdHex(context.requestId);
    fail(`request_id ${text} does not match ${expected}`, 'MISMATCH', line);
  }
  return { requestId: id, requestIdHex: text };
}

function parseSource(text: string, context: RemoteContext, line: string) {
  if (!/^[0-9A-F]{4}$/.test(text)) fail('SOURCE_MASK must be four uppercase hexadecimal characters', 'INVALID_MASK', line);
  const mask = parseInt(text, 16);
  if (mask === 0 || (mask & (mask - 1)) !== 0) fail('SOURCE_MASK must contain exactly one bit', 'INVALID_SOURCE', line);
  const target = parseMask(context.targetMask);
  const targetHex = maskToHex(target);
  if ((mask & target) !== mask) fail(`SOURCE_MASK ${text} is outside TARGET_MASK ${targetHex}`, 'INVALID_SOURCE', line);
  return { sourceMask: mask, sourceMaskHex: text, sourceNode: Math.log2(mask) + 1 };
}

function parseConfigValue(item: AtItem, values: string[], sourceMask: number, line: string): ConfigValue {
  switch (item) {
    case 'INFO': {
      if (values.length !== 4 || values[0] !== 'SLAVE') fail('INFO CONFIG must be SLAVE,NODE,GROUP,RANGE', 'INVALID_LINE', line);
      const node = unsigned(values[1], 'NODE', 1, 16, line);
      const group = unsigned(values[2], 'GROUP', 0, 255, line);
      const range = unsigned(values[3], 'RANGE', 1, 6, line);
      if (1 << (node - 1) !== sourceMask) fail('INFO NODE does not match SOURCE_MASK', 'MISMATCH', line);
      return { item, role: 'SLAVE', node, group, range };
    }
    case 'UART':
      return { item, ...parseUart(values, line) };
    case 'STATUS':
      if (values.length === 0) fail('STATUS CONFIG requires at least one KEY=VALUE', 'INVALID_LINE', line);
      return { item, value: parseStatusRecord(values.join(','), line) };
    default: {
      if (values.length !== 1) fail(`${item} CONFIG requires one value`, 'INVALID_LINE', line);
      const [min, max] = ITEM_RANGES[item];
      return { item, value: unsigned(values[0], item, min, max, line) };
    }
  }
}

/** One line (with or without its CR LF) to one event; throws AtProtocolError. */
export function parseAtLine(input: unknown, context: RemoteContext | null = null): AtEvent {
  const line = checkLine(input);
  const raw = line;
  if (line === 'OK') return { type: 'ok', raw };
  if (line.startsWith('ERROR:')) {
    const code = line.slice(6);
    if (!(AT_ERROR_CODES as readonly string[]).includes(code)) fail(`Unknown AT error: ${code}`, 'INVALID_LINE', line);
    return { type: 'error', error: code as AtErrorName, raw };
  }
  if (line.startsWith('+INFO=')) return { type: 'info', ...parseIdentity('INFO', line.slice(6), line), raw };
  if (line.startsWith('+READY=')) return { type: 'ready', ...parseIdentity('READY', line.slice(7), line), raw };
  if (line.startsWith('+STATUS=')) return { type: 'status', status: parseStatusRecord(line.slice(8), line), raw };

  const accept = /^\+(SEND|GET|SET)=/.exec(line);
  if (accept) {
    const kind = accept[1] as 'SEND' | 'GET' | 'SET';
    const m = /^\+(?:SEND|GET|SET)=([0-9A-F]{2})$/.exec(line);
    if (!m) fail('Invalid remote accept line', 'INVALID_LINE', line);
    if (context?.expectAccept && context.expectAccept !== kind) {
      fail(`Accepted ${kind} does not match expected ${context.expectAccept}`, 'MISMATCH', line);
    }
    return { type: 'accept', kind, requestId: parseInt(m[1], 16), requestIdHex: m[1], raw };
  }

  if (line.startsWith('+TX=')) {
    if (!context || context.requestId == null) fail('+TX requires an active remote request', 'UNEXPECTED_EVENT', line);
    const fields = line.slice(4).split(',');
    if (fields.length < 2) fail('Invalid +TX line', 'INVALID_LINE', line);
    const id = matchId(fields[0], context, line);
    if (fields.length === 2 && fields[1] === 'OK') return { type: 'tx', status: 'OK', ...id, raw };
    if (fields.length === 3 && fields[1] === 'ERROR' && (TX_ERRORS as readonly string[]).includes(fields[2])) {
      return { type: 'tx', status: 'ERROR', error: fields[2] as TxError, ...id, raw };
    }
    fail('Invalid +TX status or field count', 'INVALID_LINE', line);
  }

  if (line.startsWith('+DATA=')) {
    if (!context || context.kind !== 'SEND' || context.requestId == null) {
      fail('+DATA requires an active SEND request', 'UNEXPECTED_EVENT', line);
    }
    const fields = line.slice(6).split(',');
    if (fields.length !== 3) fail('Invalid +DATA field count', 'INVALID_LINE', line);
    const source = parseSource(fields[0], context, line);
    const id = matchId(fields[1], context, line);
    const data = fields[2];
    if (!/^[0-9A-F]*$/.test(data)) fail('DATA_HEX must contain hexadecimal characters only', 'INVALID_HEX', line);
    if (data.length % 2 !== 0) fail('DATA_HEX must contain an even number of characters', 'INVALID_HEX', line);
    if (data.length < 2 || data.length > 2 * AT_MAX_DATA_BYTES) fail('DATA_HEX must contain 1 to 256 bytes', 'INVALID_HEX', line);
    return { type: 'data', ...source, ...id, dataHex: data, byteLength: data.length / 2, raw };
  }

  if (line.startsWith('+CONFIG=')) {
    if (!context || (context.kind !== 'GET' && context.kind !== 'SET') || context.requestId == null) {
      fail('+CONFIG requires an active GET or SET request', 'UNEXPECTED_EVENT', line);
    }
    const fields = line.slice(8).split(',');
    if (fields.length < 4) fail('Invalid +CONFIG field count', 'INVALID_LINE', line);
    const source = parseSource(fields[0], context, line);
    const id = matchId(fields[1], context, line);
    const item = fields[2];
    if (!(AT_ITEMS as readonly string[]).includes(item)) fail(`Unsupported AT item: ${item}`, 'INVALID_ITEM', line);
    if (context.item && item !== context.item) fail(`CONFIG item ${item} does not match ${context.item}`, 'MISMATCH', line);
    const status = fields[3];
    if (!(CONFIG_STATUSES as readonly string[]).includes(status)) fail(`Invalid CONFIG status: ${status}`, 'INVALID_LINE', line);
    const values = fields.slice(4);
    if (status !== 'OK') {
      if (values.length > 0) fail('Non-OK CONFIG must not contain values', 'INVALID_LINE', line);
      return { type: 'config', ...source, ...id, item: item as AtItem, status: status as ConfigStatus, raw };
    }
    const value = parseConfigValue(item as AtItem, values, source.sourceMask, line);
    return { type: 'config', ...source, ...id, item: item as AtItem, status: 'OK', value, raw };
  }

  if (line.startsWith('+DONE=')) {
    if (!context || context.requestId == null) fail('+DONE requires an active remote request', 'UNEXPECTED_EVENT', line);
    const m = /^\+DONE=([0-9A-F]{2})$/.exec(line);
    if (!m) fail('Invalid +DONE line', 'INVALID_LINE', line);
    return { type: 'done', ...matchId(m[1], context, line), raw };
  }

  if (!line.startsWith('+')) fail('Expected local +FIELD line', 'INVALID_LINE', line);
  const eq = line.indexOf('=');
  if (eq < 2 || eq === line.length - 1) fail('Invalid local field line', 'INVALID_LINE', line);
  const name = line.slice(1, eq);
  if (!(LOCAL_FIELDS as readonly string[]).includes(name)) fail(`Unsupported local field: ${name}`, 'INVALID_LINE', line);
  const values = line.slice(eq + 1).split(',');
  const field = name as LocalField;
  if (field === 'UART') return { type: 'local', field, value: parseUart(values, line), raw };
  if (values.length !== 1) fail(`${field} requires one value`, 'INVALID_LINE', line);
  const [min, max] = ITEM_RANGES[field];
  return { type: 'local', field, value: unsigned(values[0], field, min, max, line), raw };
}
