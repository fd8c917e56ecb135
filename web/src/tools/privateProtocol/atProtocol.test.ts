import { describe, expect, it } from 'vitest';
import {
  AtLineAssembler,
  AtProtocolError,
  buildGet,
  buildLocalRead,
  buildSend,
  checkCommand,
  maskToNodes,
  nodesToMask,
  parseAtLine,
  targetMaskHex,
  type RemoteContext,
} from './atProtocol';

const STATUS_OK = 'CONFIG=OK,FLASH=OK,REQ_DROP=0,RADIO_ERROR=1,SENSOR_TIMEOUT=2,FRAME_ERROR=0,TX_DROP=0,UART1_ERROR=0,UART2_ERROR=0';
const send = (target = '0007'): RemoteContext => ({ kind: 'SEND', requestId: 0x1a, targetMask: target });
const get = (item: string, target = '0007'): RemoteContext => ({ kind: 'GET', requestId: 0x1a, targetMask: target, item: item as never });

function failure(line: string, context: RemoteContext | null = null): { message: string; code: string } {
  try {
    parseAtLine(line, context);
  } catch (error) {
    expect(error).toBeInstanceOf(AtProtocolError);
    const e = error as AtProtocolError;
    return { message: e.message, code: e.code };
  }
  throw new Error(`expected ${line} to fail`);
}

describe('AT line parser', () => {
  it.each([
    ['OK', null, { type: 'ok' }],
    ['ERROR:BUSY', null, { type: 'error', error: 'BUSY' }],
    ['+INFO=MASTER,QELT-DTU,1.2.0,1', null, { type: 'info', role: 'MASTER', model: 'QELT-DTU', firmwareVersion: '1.2.0', atVersion: 1 }],
    ['+READY=SLAVE,qelt-dtu,2.0,1\r\n', null, { type: 'ready', role: 'SLAVE', model: 'qelt-dtu', atVersion: 1 }],
    ['+UART=9600,8,N,1', null, { type: 'local', field: 'UART', value: { baud: 9600, dataBits: 8, parity: 'N', stopBits: 1 } }],
    ['+RSPTO=50', null, { type: 'local', field: 'RSPTO', value: 50 }],
    ['+GAP=0', null, { type: 'local', field: 'GAP', value: 0 }],
    ['+GROUP=255', null, { type: 'local', field: 'GROUP', value: 255 }],
    ['+GET=1A', { ...get('INFO'), requestId: null, expectAccept: 'GET' }, { type: 'accept', kind: 'GET', requestId: 26, requestIdHex: '1A' }],
    ['+SET=00', null, { type: 'accept', kind: 'SET', requestId: 0 }],
    ['+TX=1A,OK', send(), { type: 'tx', status: 'OK', requestIdHex: '1A' }],
    ['+TX=1A,ERROR,RADIO_TIMEOUT', send(), { type: 'tx', status: 'ERROR', error: 'RADIO_TIMEOUT' }],
    ['+DATA=0004,1A,0103', send(), { type: 'data', sourceNode: 3, sourceMaskHex: '0004', dataHex: '0103', byteLength: 2 }],
    ['+CONFIG=0002,1A,INFO,OK,SLAVE,2,0,1', get('INFO'), { type: 'config', sourceNode: 2, status: 'OK', value: { item: 'INFO', node: 2, group: 0, range: 1 } }],
    ['+CONFIG=0002,1A,INFO,BUSY', get('INFO'), { type: 'config', status: 'BUSY', item: 'INFO' }],
    ['+CONFIG=0001,1A,GAP,OK,0', get('GAP'), { type: 'config', value: { item: 'GAP', value: 0 } }],
    ['+CONFIG=0001,1A,UART,OK,115200,8,E,2', get('UART'), { type: 'config', value: { item: 'UART', baud: 115200, parity: 'E', stopBits: 2 } }],
    ['+DONE=1A', send(), { type: 'done', requestId: 26 }],
  ] as const)('%s parses', (line, context, expected) => {
    expect(parseAtLine(line, context as RemoteContext | null)).toMatchObject(expected);
  });

  it('keeps the status record with extra counters, and from a remote reply', () => {
    const local = parseAtLine(`+STATUS=${STATUS_OK},RETRY=3`);
    expect(local).toMatchObject({ type: 'status', status: { config: 'OK', flash: 'OK', counters: { RADIO_ERROR: 1, RETRY: 3 } } });
    expect(Object.keys((local as { status: { counters: object } }).status.counters)).toEqual([
      'REQ_DROP', 'RADIO_ERROR', 'SENSOR_TIMEOUT', 'FRAME_ERROR', 'TX_DROP', 'UART1_ERROR', 'UART2_ERROR', 'RETRY',
    ]);
    const remote = parseAtLine(`+CONFIG=0001,1A,STATUS,OK,${STATUS_OK}`, get('STATUS'));
    expect(remote).toMatchObject({ value: { item: 'STATUS', value: { rawFields: { CONFIG: 'OK', UART2_ERROR: '0' } } } });
  });

  it.each([
    ['+TX=1A,ERROR', send(), 'Invalid +TX status or field count', 'INVALID_LINE'],
    ['+TX=1A,OK,EXTRA', send(), 'Invalid +TX status or field count', 'INVALID_LINE'],
    ['+TX=1B,OK', send(), 'request_id 1B does not match 1A', 'MISMATCH'],
    ['+TX=1A,OK', null, '+TX requires an active remote request', 'UNEXPECTED_EVENT'],
    ['+TX=1A', send(), 'Invalid +TX line', 'INVALID_LINE'],
    ['+DATA=0006,1A,0103', send(), 'SOURCE_MASK must contain exactly one bit', 'INVALID_SOURCE'],
    ['+DATA=0008,1A,0103', send(), 'SOURCE_MASK 0008 is outside TARGET_MASK 0007', 'INVALID_SOURCE'],
    ['+DATA=000a,1A,0103', send('000F'), 'SOURCE_MASK must be four uppercase hexadecimal characters', 'INVALID_MASK'],
    ['+DATA=0004,1A,0a', send(), 'DATA_HEX must contain hexadecimal characters only', 'INVALID_HEX'],
    ['+DATA=0004,1A,', send(), 'DATA_HEX must contain 1 to 256 bytes', 'INVALID_HEX'],
    ['+DATA=0004,1A,010', send(), 'DATA_HEX must contain an even number of characters', 'INVALID_HEX'],
    ['+DATA=0004,1A', send(), 'Invalid +DATA field count', 'INVALID_LINE'],
    ['+DATA=0004,1A,01', get('INFO'), '+DATA requires an active SEND request', 'UNEXPECTED_EVENT'],
    ['+CONFIG=0001,1A,INFO,OK,SLAVE,2,0,1', get('INFO'), 'INFO NODE does not match SOURCE_MASK', 'MISMATCH'],
    ['+CONFIG=0002,1A,INFO,BUSY,1', get('INFO'), 'Non-OK CONFIG must not contain values', 'INVALID_LINE'],
    ['+CONFIG=0002,1A,INFO,OK,MASTER,2,0,1', get('INFO'), 'INFO CONFIG must be SLAVE,NODE,GROUP,RANGE', 'INVALID_LINE'],
    ['+CONFIG=0002,1A,UART,OK,9600,8,N,1', get('INFO'), 'CONFIG item UART does not match INFO', 'MISMATCH'],
    ['+CONFIG=0002,1A,FOO,OK,1', get('INFO'), 'Unsupported AT item: FOO', 'INVALID_ITEM'],
    ['+CONFIG=0002,1A,INFO,LATE', get('INFO'), 'Invalid CONFIG status: LATE', 'INVALID_LINE'],
    ['+CONFIG=0002,1A,GAP,OK,1,2', get('GAP'), 'GAP CONFIG requires one value', 'INVALID_LINE'],
    ['+CONFIG=0002,1A,STATUS,OK', get('STATUS'), 'STATUS CONFIG requires at least one KEY=VALUE', 'INVALID_LINE'],
    ['+CONFIG=0002,1A,INFO', get('INFO'), 'Invalid +CONFIG field count', 'INVALID_LINE'],
    ['+CONFIG=0002,1A,INFO,BUSY', send(), '+CONFIG requires an active GET or SET request', 'UNEXPECTED_EVENT'],
    ['+SEND=1A', { ...get('INFO'), requestId: null, expectAccept: 'GET' }, 'Accepted SEND does not match expected GET', 'MISMATCH'],
    ['+SEND=1a', null, 'Invalid remote accept line', 'INVALID_LINE'],
    ['+DONE=1A,OK', send(), 'Invalid +DONE line', 'INVALID_LINE'],
    ['+DONE=1A', null, '+DONE requires an active remote request', 'UNEXPECTED_EVENT'],
    ['+DONE=1a', send(), 'Invalid +DONE line', 'INVALID_LINE'],
    ['+TX=1a,OK', send(), 'request_id must be two uppercase hexadecimal characters', 'INVALID_REQUEST_ID'],
    ['+UART=9601,8,N,1', null, 'Unsupported UART baud: 9601', 'INVALID_LINE'],
    ['+UART=9600,9,N,1', null, 'UART data bits must be between 7 and 8', 'INVALID_LINE'],
    ['+UART=9600,8,X,1', null, 'UART parity must be N, E, or O', 'INVALID_LINE'],
    ['+UART=9600,8,N', null, 'UART requires exactly four values', 'INVALID_LINE'],
    ['+RSPTO=49', null, 'RSPTO must be between 50 and 60000', 'INVALID_LINE'],
    ['+GAP=-1', null, 'GAP must be unsigned decimal', 'INVALID_LINE'],
    ['+GROUP=1,2', null, 'GROUP requires one value', 'INVALID_LINE'],
    ['+FOO=1', null, 'Unsupported local field: FOO', 'INVALID_LINE'],
    ['+=1', null, 'Invalid local field line', 'INVALID_LINE'],
    ['+GAP=', null, 'Invalid local field line', 'INVALID_LINE'],
    ['HELLO', null, 'Expected local +FIELD line', 'INVALID_LINE'],
    ['ERROR:NOPE', null, 'Unknown AT error: NOPE', 'INVALID_LINE'],
    ['+INFO=MASTER,QELT-DTU,1.0', null, 'INFO requires exactly four values', 'INVALID_LINE'],
    ['+READY=BOSS,QELT-DTU,1.0,1', null, 'Invalid role: BOSS', 'INVALID_LINE'],
    ['+INFO=MASTER,QELT DTU,1.0,1', null, 'MODEL and FW_VERSION must not contain spaces or commas', 'INVALID_LINE'],
    ['+INFO=MASTER,QELT-DTU,1.0,v1', null, 'AT_VERSION must be unsigned decimal', 'INVALID_LINE'],
    [`+STATUS=${STATUS_OK.replace(',UART2_ERROR=0', '')}`, null, 'STATUS is missing UART2_ERROR', 'INVALID_LINE'],
    ['+STATUS=CONFIG=OK,REQ_DROP=0', null, 'STATUS is missing CONFIG or FLASH', 'INVALID_LINE'],
    [`+STATUS=${STATUS_OK},,X=1`, null, 'STATUS must contain KEY=VALUE fields', 'INVALID_LINE'],
    [`+STATUS=${STATUS_OK},A==1`, null, 'Invalid STATUS field: A==1', 'INVALID_LINE'],
    [`+STATUS=${STATUS_OK},rx=1`, null, 'Invalid STATUS key: rx', 'INVALID_LINE'],
    [`+STATUS=${STATUS_OK},TX_DROP=1`, null, 'Duplicate STATUS key: TX_DROP', 'INVALID_LINE'],
    [`+STATUS=${STATUS_OK.replace('FLASH=OK', 'FLASH=BAD')}`, null, 'STATUS FLASH must be OK or ERROR', 'INVALID_LINE'],
    [`+STATUS=${STATUS_OK},BIG=9007199254740992`, null, 'STATUS BIG must be between 0 and 9007199254740991', 'INVALID_LINE'],
    ['', null, 'AT line must not be empty', 'INVALID_LINE'],
    ['O\rK', null, 'AT line contains an embedded CR or LF', 'INVALID_LINE'],
    ['OK\u00e9', null, 'AT line contains a non-ASCII byte', 'INVALID_LINE'],
    [`+GAP=${'1'.repeat(572)}`, null, 'AT line exceeds 576 ASCII characters', 'INVALID_LINE'],
  ] as const)('%s fails', (line, context, message, code) => {
    expect(failure(line, context as RemoteContext | null)).toEqual({ message, code });
  });
});

describe('AT commands and masks', () => {
  it('builds the command lines', () => {
    expect(buildSend([1, 3], '0a03')).toBe('AT+SEND=0005,0A03');
    expect(buildGet('ffff', 'INFO')).toBe('AT+GET=FFFF,INFO');
    expect(buildGet([16], 'GAP')).toBe('AT+GET=8000,GAP');
    expect(buildLocalRead('RSPTO')).toBe('AT+RSPTO?');
    expect(targetMaskHex(0x0101)).toBe('0101');
    expect(nodesToMask([16, 1])).toBe(0x8001);
    expect(maskToNodes('8005')).toEqual([1, 3, 16]);
    expect(maskToNodes(0)).toEqual([]);
    expect(buildSend([1], '01'.repeat(256))).toHaveLength('AT+SEND=0001,'.length + 512);
  });

  it.each([
    [() => buildSend([1], '0a 03'), 'DATA_HEX must contain hexadecimal characters only', 'INVALID_HEX'],
    [() => buildSend([1], '00'.repeat(257)), 'DATA_HEX must contain 1 to 256 bytes', 'INVALID_HEX'],
    [() => buildSend([1], ''), 'DATA_HEX must contain 1 to 256 bytes', 'INVALID_HEX'],
    [() => buildSend([1], 'abc'), 'DATA_HEX must contain an even number of characters', 'INVALID_HEX'],
    [() => buildSend([], '01'), 'At least one NODE must be selected', 'INVALID_NODE'],
    [() => buildSend([17], '01'), 'NODE must be an integer from 1 to 16', 'INVALID_NODE'],
    [() => buildGet('0000', 'INFO'), 'TARGET_MASK must not be 0000', 'INVALID_MASK'],
    [() => buildGet('12345', 'INFO'), 'TARGET_MASK must be exactly four hexadecimal characters', 'INVALID_MASK'],
    [() => buildGet(0x10000, 'INFO'), 'TARGET_MASK must be an unsigned 16-bit value', 'INVALID_MASK'],
    [() => buildGet(1, 'VOLUME'), 'Unsupported AT item: VOLUME', 'INVALID_ITEM'],
    [() => maskToNodes('00G0'), 'MASK must be exactly four hexadecimal characters', 'INVALID_MASK'],
    [() => checkCommand('AT+X= 1'), 'AT command contains whitespace', 'INVALID_LINE'],
    [() => checkCommand(`AT${'X'.repeat(575)}`), 'AT command exceeds 576 ASCII characters', 'INVALID_LINE'],
  ] as const)('refuses bad input %#', (run, message, code) => {
    expect(run).toThrow(expect.objectContaining({ message, code }));
  });
});

describe('AT line assembler', () => {
  function feed(...chunks: (string | number[])[]) {
    const lines: string[] = [];
    const faults: string[] = [];
    const assembler = new AtLineAssembler((l) => lines.push(l), (f) => faults.push(f));
    for (const chunk of chunks) assembler.push(typeof chunk === 'string' ? Buffer.from(chunk, 'latin1') : chunk);
    return { lines, faults };
  }

  it.each([
    ['chunks of one line', ['O', 'K\r', '\n'], ['OK'], []],
    ['an empty line between lines', ['OK\r\n\r\n+GAP=1\r\n'], ['OK', '+GAP=1'], []],
    ['LF without CR', ['OK\nOK\r\n'], [], ['received LF without CR']],
    ['CR then X', ['OK\rX+GAP=1\r\nOK\r\n'], ['OK'], ['CR was not followed by LF']],
    ['CR then CR LF', ['OK\r\r\nOK\r\n'], ['OK'], ['CR was not followed by LF']],
    ['a NUL byte', ['O', [0x00], 'K\r\nOK\r\n'], ['OK'], ['received non-ASCII byte 0x00']],
    ['a high byte', [[0x4f, 0xc3], '\r\nOK\r\n'], ['OK'], ['received non-ASCII byte 0xC3']],
    ['577 characters', ['A'.repeat(577), '\r\nOK\r\n'], ['OK'], ['AT line exceeds 576 characters']],
    ['576 characters', ['A'.repeat(576), '\r\n'], ['A'.repeat(576)], []],
  ] as const)('%s', (_name, chunks, lines, faults) => {
    expect(feed(...(chunks as unknown as (string | number[])[]))).toEqual({ lines, faults });
  });
});
