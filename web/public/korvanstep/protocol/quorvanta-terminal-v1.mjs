// Terminal protocol module for the Korvanstep harness.
//
// Reads a device's LoRaWAN radio settings straight over the serial connection
// the harness provides: one wake request, then one batch read of five values,
// each answer checked strictly. Self-contained on purpose: the harness loads
// this file on its own, outside the application.

const HEADER = Object.freeze([0xce, 0xde]);
const FOOTER = Object.freeze([0xec, 0xed]);

const COMMAND = Object.freeze({
  reply: 0x01,
  wakeOrGetConfig: 0x02,
  ack: 0x18,
  adr: 0x19,
  channel: 0x1b,
  sf: 0x1c,
  txPower: 0x1d,
  batch: 0xff,
});

const READ_COMMANDS = Object.freeze([
  Object.freeze({ instruction: 'channel', width: 2 }),
  Object.freeze({ instruction: 'ack', width: 1 }),
  Object.freeze({ instruction: 'adr', width: 1 }),
  Object.freeze({ instruction: 'sf', width: 1 }),
  Object.freeze({ instruction: 'txPower', width: 1 }),
]);

const MAX_FRAME_BYTES = 128;
const REQUEST_TIMEOUT_MS = 4000;
const MIN_FRAME_BYTES = 6;

const RESPONSE_FIELDS = Object.freeze([
  'lorawan.channel',
  'lorawan.ack',
  'lorawan.adr',
  'lorawan.sf',
  'lorawan.tx_power',
]);

class ProtocolError extends Error {
  /**
   * @param {string} code
   * @param {string} detail
   */
  constructor(code, detail) {
    super(`${code}: ${detail}`);
    this.name = 'QuorvantaTerminalProtocolError';
    this.code = code;
  }
}

const CANCELLED = 'QUORVANTA_PROTOCOL_CANCELLED';
const FRAME_TOO_LARGE = 'QUORVANTA_PROTOCOL_FRAME_TOO_LARGE';
const TIMEOUT = 'QUORVANTA_PROTOCOL_TIMEOUT';
const RESPONSE_MISMATCH = 'QUORVANTA_PROTOCOL_RESPONSE_MISMATCH';
const DEVICE_ERROR = 'QUORVANTA_PROTOCOL_DEVICE_ERROR';
const OPERATION_UNSUPPORTED = 'QUORVANTA_PROTOCOL_OPERATION_UNSUPPORTED';

/**
 * @param {number} command
 * @param {number[]} data
 * @returns {Uint8Array}
 */
function frame(command, data) {
  let check = command;
  for (const b of data) check ^= b;
  return Uint8Array.from([...HEADER, command, ...data, check & 0xff, ...FOOTER]);
}

const WAKE_REQUEST = frame(COMMAND.wakeOrGetConfig, [0x00, 0x00]);

function configReadRequest() {
  const items = [];
  for (const { instruction } of READ_COMMANDS) items.push(COMMAND.wakeOrGetConfig, COMMAND[instruction], 0x00);
  return frame(COMMAND.batch, [items.length, ...items]);
}

/** @param {{ aborted?: boolean } | undefined} signal */
function checkCancelled(signal) {
  if (signal && signal.aborted) throw new ProtocolError(CANCELLED, 'serial request was cancelled');
}

/**
 * @param {number[]} buf
 * @param {number} from
 * @param {number} a
 * @param {number} b
 */
function indexOfPair(buf, from, a, b) {
  for (let i = Math.max(0, from); i + 1 < buf.length; i += 1) {
    if (buf[i] === a && buf[i + 1] === b) return i;
  }
  return -1;
}

/** @param {number[]} candidate */
function passesCheck(candidate) {
  if (candidate.length < MIN_FRAME_BYTES) return false;
  let check = 0;
  for (let i = 2; i < candidate.length - 3; i += 1) check ^= candidate[i];
  return check === candidate[candidate.length - 3];
}

/**
 * Tries the footers after a header at offset 0. Data may itself contain EC ED,
 * so when the candidate up to the first footer fails its check, later footers
 * within the frame bound are tried before the header is given up.
 * @param {number[]} buf
 * @returns {{ frame: number[] | null, end: number, firstFooterEnd: number }}
 */
function frameAtHeader(buf) {
  let firstFooterEnd = -1;
  let at = indexOfPair(buf, HEADER.length, FOOTER[0], FOOTER[1]);
  while (at >= 0) {
    const end = at + FOOTER.length;
    if (firstFooterEnd < 0) firstFooterEnd = end;
    else if (end > MAX_FRAME_BYTES) break;
    const candidate = buf.slice(0, end);
    if (passesCheck(candidate)) return { frame: candidate, end, firstFooterEnd };
    at = indexOfPair(buf, at + 1, FOOTER[0], FOOTER[1]);
  }
  return { frame: null, end: -1, firstFooterEnd };
}

/**
 * One extraction step over the receive buffer.
 * @param {number[]} buffer
 * @returns {{ frame: number[] | null, rest: number[] }}
 */
function nextFrame(buffer) {
  const start = indexOfPair(buffer, 0, HEADER[0], HEADER[1]);
  if (start < 0) {
    // A header may be split across chunks: keep a trailing CE.
    return { frame: null, rest: buffer.length > 0 && buffer[buffer.length - 1] === HEADER[0] ? [HEADER[0]] : [] };
  }
  const buf = buffer.slice(start);
  const found = frameAtHeader(buf);
  if (found.frame) return { frame: found.frame, rest: buf.slice(found.end) };
  if (found.firstFooterEnd < 0) {
    if (buf.length > MAX_FRAME_BYTES) {
      throw new ProtocolError(FRAME_TOO_LARGE, 'response exceeded the published frame bound');
    }
    return { frame: null, rest: buf };
  }
  if (buf.length >= MAX_FRAME_BYTES) {
    // No footer within the bound can complete this header any more.
    return { frame: null, rest: buf.slice(found.firstFooterEnd) };
  }
  // The header may still be completed by a footer yet to arrive; meanwhile a
  // valid frame behind a corrupt one must not wait for the deadline.
  for (let h = indexOfPair(buf, 1, HEADER[0], HEADER[1]); h >= 0; h = indexOfPair(buf, h + 1, HEADER[0], HEADER[1])) {
    const later = frameAtHeader(buf.slice(h));
    if (later.frame) return { frame: later.frame, rest: buf.slice(h + later.end) };
  }
  return { frame: null, rest: buf };
}

/**
 * @param {{ receive(options: { minimumBytes: number, timeoutMs: number }): Promise<ArrayLike<number> | null | undefined> }} serial
 * @param {{ aborted?: boolean } | undefined} signal
 * @param {number} deadline
 */
async function receiveFrame(serial, signal, deadline) {
  let buffer = [];
  while (Date.now() < deadline) {
    checkCancelled(signal);
    const chunk = await serial.receive({ minimumBytes: 1, timeoutMs: Math.max(0, deadline - Date.now()) });
    if (chunk) for (let i = 0; i < chunk.length; i += 1) buffer.push(chunk[i] & 0xff);
    while (buffer.length > 0) {
      const step = nextFrame(buffer);
      if (step.frame) return step.frame;
      const consumed = buffer.length - step.rest.length;
      buffer = step.rest;
      if (consumed === 0) break;
    }
  }
  throw new ProtocolError(TIMEOUT, 'timed out waiting for a valid response frame');
}

/** @param {number[]} f */
const commandOf = (f) => f[2];
/** @param {number[]} f */
const dataOf = (f) => f.slice(3, f.length - 3);
/** @param {number[]} data */
const replyCode = (data) => (data.length >= 2 ? data[1] : 255);

/** @param {number[]} answer */
function decodeConfig(answer) {
  const command = commandOf(answer);
  const data = dataOf(answer);
  if (command === COMMAND.reply) {
    throw new ProtocolError(DEVICE_ERROR, `config.read failed with code ${replyCode(data)}`);
  }
  if (command !== COMMAND.batch || data.length === 0) {
    throw new ProtocolError(RESPONSE_MISMATCH, 'expected a config.read batch response');
  }
  const payload = data.slice(1);
  if (payload.length !== data[0]) {
    throw new ProtocolError(RESPONSE_MISMATCH, 'batch response length does not match its declared boundary');
  }
  /** @type {Record<string, number[]>} */
  const values = {};
  let i = 0;
  while (i < payload.length) {
    const code = payload[i];
    const entry = READ_COMMANDS.find((e) => COMMAND[e.instruction] === code);
    if (!entry) throw new ProtocolError(RESPONSE_MISMATCH, `unexpected config.read command ${code}`);
    if (i + 1 + entry.width > payload.length || entry.instruction in values) {
      throw new ProtocolError(RESPONSE_MISMATCH, 'config.read response is incomplete or duplicated');
    }
    values[entry.instruction] = payload.slice(i + 1, i + 1 + entry.width);
    i += 1 + entry.width;
  }
  if (READ_COMMANDS.some((e) => !(e.instruction in values))) {
    throw new ProtocolError(RESPONSE_MISMATCH, 'config.read response omitted a required field');
  }
  return {
    lorawan: {
      channel: { start: values.channel[0], end: values.channel[1] },
      ack: values.ack[0] !== 0,
      adr: values.adr[0] !== 0,
      sf: values.sf[0],
      tx_power: values.txPower[0],
    },
  };
}

/**
 * @param {{
 *   operation: string,
 *   serial: {
 *     send(bytes: Uint8Array): Promise<void>,
 *     receive(options: { minimumBytes: number, timeoutMs: number }): Promise<ArrayLike<number> | null | undefined>,
 *   },
 *   signal?: { aborted?: boolean },
 * }} request
 */
async function request({ operation, serial, signal }) {
  if (operation !== 'config.read') {
    throw new ProtocolError(OPERATION_UNSUPPORTED, `unsupported operation '${operation}'`);
  }
  const deadline = Date.now() + REQUEST_TIMEOUT_MS;

  checkCancelled(signal);
  await serial.send(WAKE_REQUEST);
  const wake = await receiveFrame(serial, signal, deadline);
  if (commandOf(wake) !== COMMAND.reply) {
    throw new ProtocolError(RESPONSE_MISMATCH, 'expected a wake reply frame');
  }
  const wakeData = dataOf(wake);
  if (wakeData[0] !== 0) {
    throw new ProtocolError(DEVICE_ERROR, `wake failed with code ${replyCode(wakeData)}`);
  }

  checkCancelled(signal);
  await serial.send(configReadRequest());
  const value = decodeConfig(await receiveFrame(serial, signal, deadline));
  return {
    value,
    evidence: [
      {
        kind: 'serial-protocol',
        operation: 'config.read',
        requestFrames: 2,
        responseFields: [...RESPONSE_FIELDS],
      },
    ],
  };
}

export default Object.freeze({ request });
