// The harness's terminal protocol module ships as a plain file among the
// embedded assets; these tests load that very file.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const DIR = new URL('../../public/korvanstep/protocol/', import.meta.url);
const MODULE_URL = new URL('quorvanta-terminal-v1.mjs', DIR);
const DESCRIPTOR_URL = new URL('quorvanta-terminal-v1.json', DIR);

interface Serial {
  send(bytes: Uint8Array): Promise<void>;
  receive(options: { minimumBytes: number; timeoutMs: number }): Promise<number[]>;
}
interface TerminalModule {
  request(args: { operation: string; serial: Serial; signal?: { aborted: boolean } }): Promise<{ value: unknown; evidence: unknown[] }>;
}

let terminal: TerminalModule;

beforeAll(async () => {
  terminal = (await import(/* @vite-ignore */ fileURLToPath(MODULE_URL))).default as TerminalModule;
});

const bytes = (hex: string): number[] => hex.trim().split(/\s+/).map((b) => parseInt(b, 16));
const toHex = (b: ArrayLike<number>): string =>
  Array.from(b, (x) => x.toString(16).toUpperCase().padStart(2, '0')).join(' ');

function frame(cmd: number, data: number[]): number[] {
  return [0xce, 0xde, cmd, ...data, data.reduce((x, b) => x ^ b, cmd), 0xec, 0xed];
}

const WAKE_OK = bytes('CE DE 01 00 01 EC ED');
const CONFIG_ANSWER = bytes('CE DE FF 0B 1B 00 07 18 01 19 00 1C 0C 1D 10 F5 EC ED');
const EXPECTED_VALUE = { lorawan: { channel: { start: 0, end: 7 }, ack: true, adr: false, sf: 12, tx_power: 16 } };

/**
 * A serial connection whose device answers the n-th request with the n-th list
 * of chunks; a receive with nothing queued waits out its time-out and returns
 * no bytes, as a real port read would.
 */
function fakeSerial(answers: number[][][]) {
  const sent: string[] = [];
  const queue: number[][] = [];
  const serial: Serial = {
    async send(frameBytes) {
      sent.push(toHex(frameBytes));
      queue.push(...(answers[sent.length - 1] ?? []));
    },
    receive({ timeoutMs }) {
      const next = queue.shift();
      if (next) return Promise.resolve(next);
      return new Promise((resolve) => setTimeout(() => resolve([]), timeoutMs));
    },
  };
  return { serial, sent };
}

async function run(answers: number[][][], operation = 'config.read', signal?: { aborted: boolean }) {
  const { serial, sent } = fakeSerial(answers);
  const pending = terminal.request({ operation, serial, signal });
  const settled = pending.then(
    (result) => ({ result, error: undefined }),
    (error: Error & { code?: string }) => ({ result: undefined, error }),
  );
  await vi.advanceTimersByTimeAsync(5000);
  return { ...(await settled), sent };
}

const batch = (items: number[]) => frame(0xff, [items.length, ...items]);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('shipped files', () => {
  it('descriptor names the module and its SHA-256 over LF line ends; both files use CR LF', () => {
    const moduleText = readFileSync(MODULE_URL, 'utf8');
    const descriptorText = readFileSync(DESCRIPTOR_URL, 'utf8');
    for (const text of [moduleText, descriptorText]) {
      expect(text.split('\n').slice(0, -1).every((line) => line.endsWith('\r'))).toBe(true);
    }
    const digest = createHash('sha256').update(moduleText.replace(/\r\n/g, '\n')).digest('hex');
    expect(JSON.parse(descriptorText)).toEqual({
      format: 'korvanstep/serial-protocol@1',
      id: 'quorvanta-terminal',
      version: '1.0.0',
      implementation: { entry: 'protocol/quorvanta-terminal-v1.mjs', sha256: `sha256:${digest}` },
      operations: { 'config.read': { modes: ['request-response'] } },
    });
  });

  it('exports a frozen object with request only', () => {
    expect(Object.isFrozen(terminal)).toBe(true);
    expect(Object.keys(terminal)).toEqual(['request']);
  });
});

describe('config.read', () => {
  it('wakes, reads the five values in one batch, and reports evidence', async () => {
    const { result, sent } = await run([[WAKE_OK], [CONFIG_ANSWER]]);
    expect(sent).toEqual(['CE DE 02 00 00 02 EC ED', 'CE DE FF 0F 02 1B 00 02 18 00 02 19 00 02 1C 00 02 1D 00 E9 EC ED']);
    expect(result).toEqual({
      value: EXPECTED_VALUE,
      evidence: [
        {
          kind: 'serial-protocol',
          operation: 'config.read',
          requestFrames: 2,
          responseFields: ['lorawan.channel', 'lorawan.ack', 'lorawan.adr', 'lorawan.sf', 'lorawan.tx_power'],
        },
      ],
    });
  });

  it('accepts the items in any order', async () => {
    const { result } = await run([[WAKE_OK], [batch(bytes('1D 10 1C 0C 19 00 18 01 1B 00 07'))]]);
    expect(result?.value).toEqual(EXPECTED_VALUE);
  });

  it.each([
    ['sf twice', batch(bytes('1B 00 07 18 01 19 00 1C 0C 1C 0C 1D 10')), 'QUORVANTA_PROTOCOL_RESPONSE_MISMATCH: config.read response is incomplete or duplicated'],
    ['txPower missing', batch(bytes('1B 00 07 18 01 19 00 1C 0C')), 'QUORVANTA_PROTOCOL_RESPONSE_MISMATCH: config.read response omitted a required field'],
    ['an item 0x1E', batch(bytes('1B 00 07 18 01 1E 00 19 00 1C 0C 1D 10')), 'QUORVANTA_PROTOCOL_RESPONSE_MISMATCH: unexpected config.read command 30'],
    ['a value cut short', batch(bytes('18 01 19 00 1C 0C 1D 10 1B 00')), 'QUORVANTA_PROTOCOL_RESPONSE_MISMATCH: config.read response is incomplete or duplicated'],
    ['a wrong length byte', frame(0xff, bytes('0C 1B 00 07 18 01 19 00 1C 0C 1D 10')), 'QUORVANTA_PROTOCOL_RESPONSE_MISMATCH: batch response length does not match its declared boundary'],
    ['another command', frame(0x1c, [0x0c]), 'QUORVANTA_PROTOCOL_RESPONSE_MISMATCH: expected a config.read batch response'],
    ['an empty batch', frame(0xff, []), 'QUORVANTA_PROTOCOL_RESPONSE_MISMATCH: expected a config.read batch response'],
    ['a refusal', frame(0x01, [0x02, 0x07]), 'QUORVANTA_PROTOCOL_DEVICE_ERROR: config.read failed with code 7'],
  ])('fails on %s', async (_name, answer, message) => {
    const { error } = await run([[WAKE_OK], [answer]]);
    expect(error?.name).toBe('QuorvantaTerminalProtocolError');
    expect(error?.message).toBe(message);
    expect(error?.code).toBe(message.split(':')[0]);
  });
});

describe('wake', () => {
  it.each([
    ['a refusal with code 5', frame(0x01, [0x02, 0x05]), 'QUORVANTA_PROTOCOL_DEVICE_ERROR: wake failed with code 5'],
    ['a refusal without code', frame(0x01, [0x02]), 'QUORVANTA_PROTOCOL_DEVICE_ERROR: wake failed with code 255'],
    ['a reply without data', frame(0x01, []), 'QUORVANTA_PROTOCOL_DEVICE_ERROR: wake failed with code 255'],
    ['another command', CONFIG_ANSWER, 'QUORVANTA_PROTOCOL_RESPONSE_MISMATCH: expected a wake reply frame'],
  ])('fails at once on %s without sending the read', async (_name, answer, message) => {
    const { error, sent } = await run([[answer, WAKE_OK]]);
    expect(error?.message).toBe(message);
    expect(sent).toHaveLength(1);
  });
});

describe('frame extraction', () => {
  it.each([
    ['noise before the header', [[0x00, 0x55, 0xec, 0xed, ...WAKE_OK]]],
    ['a frame split byte by byte', WAKE_OK.map((b) => [b])],
    ['a header split between chunks', [[0x99, 0xce], [0xde, 0x01, 0x00], [0x01, 0xec, 0xed]]],
    ['a frame with a wrong check byte before a valid one', [[...frame(0x01, [0x00]).map((b, i) => (i === 4 ? 0x7f : b)), ...WAKE_OK]]],
    ['a corrupt frame, then a valid one in a later chunk', [bytes('CE DE 01 00 55 EC ED'), WAKE_OK]],
  ])('finds the wake reply after %s', async (_name, chunks) => {
    const { result } = await run([chunks, [CONFIG_ANSWER]]);
    expect(result?.value).toEqual(EXPECTED_VALUE);
  });

  it('reads past EC ED inside the data, also when the real footer arrives later', async () => {
    // channel 0xEC..0xED puts a footer pair inside the data
    const answer = batch(bytes('1B EC ED 18 01 19 00 1C 0C 1D 10'));
    const cut = answer.indexOf(0xed) + 1;
    const { result } = await run([[WAKE_OK], [answer.slice(0, cut), answer.slice(cut)]]);
    expect(result?.value).toEqual({ lorawan: { ...EXPECTED_VALUE.lorawan, channel: { start: 0xec, end: 0xed } } });
  });

  it('fails when more than 128 bytes follow a header without a footer', async () => {
    const { error } = await run([[[0xce, 0xde, ...new Array(127).fill(0x11)]]]);
    expect(error?.message).toBe('QUORVANTA_PROTOCOL_FRAME_TOO_LARGE: response exceeded the published frame bound');
  });

  it('skips a frame with a wrong check byte and times out after 4000 ms in all', async () => {
    const { serial } = fakeSerial([[bytes('CE DE 01 00 55 EC ED')]]);
    let error: (Error & { code?: string }) | undefined;
    const pending = terminal.request({ operation: 'config.read', serial }).catch((e) => (error = e));
    await vi.advanceTimersByTimeAsync(3999);
    expect(error).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    await pending;
    expect(error?.message).toBe('QUORVANTA_PROTOCOL_TIMEOUT: timed out waiting for a valid response frame');
  });
});

describe('operation and cancellation', () => {
  it('refuses other operations before sending anything', async () => {
    const { error, sent } = await run([], 'config.write');
    expect(error?.message).toBe("QUORVANTA_PROTOCOL_OPERATION_UNSUPPORTED: unsupported operation 'config.write'");
    expect(sent).toEqual([]);
  });

  it('stops before the configuration read when the signal is aborted', async () => {
    const signal = { aborted: false };
    const { serial, sent } = fakeSerial([[WAKE_OK], [CONFIG_ANSWER]]);
    const originalSend = serial.send;
    serial.send = async (b) => {
      await originalSend(b);
      signal.aborted = true;
    };
    const error = await terminal.request({ operation: 'config.read', serial, signal }).catch((e) => e);
    expect(error.message).toBe('QUORVANTA_PROTOCOL_CANCELLED: serial request was cancelled');
    expect(sent).toHaveLength(1);
  });

  it('passes errors of the serial connection through unchanged', async () => {
    const failure = new Error('port closed');
    const serial: Serial = { send: () => Promise.reject(failure), receive: () => Promise.resolve([]) };
    await expect(terminal.request({ operation: 'config.read', serial })).rejects.toBe(failure);
  });
});
