// Reads a LoRaWAN 1.0.x PHY payload into display rows: the header, the fields of
// each message type, the MIC checked and the payload deciphered where the keys
// given allow it. It never throws: a bad text or length becomes a result.
import { hexByte, parseHex, toHex } from '../../utils/bytes';
import { aesEncryptBlocks, dataMic, frmPayloadCipher, joinMic, type Direction } from './lorawanCrypto';

const K = 'desktop.lorawanParser.';

/** A shown text: literal, a catalog key with its parameters, or pieces joined. */
export type Text = string | { key: string; params?: Record<string, unknown> } | Text[];

export interface Row {
  name: Text;
  value: Text;
  desc?: Text;
}

export interface ParseInput {
  payload: string;
  appKey?: string;
  nwkSKey?: string;
  appSKey?: string;
  fCntMsb?: number;
}

/** Why a payload text gives no bytes: nothing typed, a character that is no hex digit, or half a byte. */
type PayloadError = 'empty' | 'notHex' | 'invalidHex';

type ParseResult = { ok: false; error: PayloadError } | { ok: true; type: Text; rows: Row[] };

/** The catalog key that says why, for each payload error. */
export const payloadErrorKey: Record<PayloadError, string> = {
  empty: `${K}emptyHint`,
  notHex: `${K}notHex`,
  invalidHex: `${K}invalidHex`,
};

function payloadError(text: string): PayloadError | null {
  const digits = text.replace(/[\s:,-]/g, '');
  if (digits.length === 0) return 'empty';
  if (!/^[0-9A-Fa-f]+$/.test(digits)) return 'notHex';
  return digits.length % 2 !== 0 ? 'invalidHex' : null;
}

const key = (name: string, params?: Record<string, unknown>): Text => (params ? { key: K + name, params } : { key: K + name });

const MTYPES = ['joinReq', 'joinAccept', 'unconfirmedUp', 'unconfirmedDown', 'confirmedUp', 'confirmedDown', 'rejoinReq', 'proprietary'];
const mtypeName = (mtype: number): Text => key(`mtypes.${MTYPES[mtype] ?? 'unknown'}`);

/** The bytes of a hex text after dropping blanks and ":", ",", "-"; null when it is not whole hex bytes. */
const hexBytes = (text: string): Uint8Array | null => parseHex(text, { separators: 'punctuation', allowEmpty: false });

const reversedHex = (bytes: Uint8Array): string => toHex(bytes.slice().reverse());

// A key counts only when it is exactly 16 bytes.
function key16(text: string | undefined): Uint8Array | null {
  const bytes = text ? hexBytes(text) : null;
  return bytes && bytes.length === 16 ? bytes : null;
}

const micRow = (computed: Uint8Array, inPacket: Uint8Array): Row => ({
  name: key('micCalc'),
  value: toHex(computed),
  desc: key(toHex(computed) === toHex(inPacket) ? 'micValid' : 'micInvalid'),
});
const notCheckedRow = (keyName: string): Row => ({ name: key('micVerify'), value: key('micNotChecked'), desc: key('fillKeysHint', { key: keyName }) });

interface MacCommand {
  up: [string, number] | null;
  down: [string, number] | null;
}

const MAC_COMMANDS: Record<number, MacCommand> = {
  0x02: { up: ['LinkCheckReq', 0], down: ['LinkCheckAns', 2] },
  0x03: { up: ['LinkADRAns', 1], down: ['LinkADRReq', 4] },
  0x04: { up: ['DutyCycleAns', 0], down: ['DutyCycleReq', 1] },
  0x05: { up: ['RXParamSetupAns', 1], down: ['RXParamSetupReq', 4] },
  0x06: { up: ['DevStatusAns', 2], down: ['DevStatusReq', 0] },
  0x07: { up: ['NewChannelAns', 1], down: ['NewChannelReq', 5] },
  0x08: { up: ['RXTimingSetupAns', 0], down: ['RXTimingSetupReq', 1] },
  0x09: { up: ['TxParamSetupAns', 0], down: ['TxParamSetupReq', 1] },
  0x0a: { up: ['DlChannelAns', 1], down: ['DlChannelReq', 4] },
  0x0b: { up: ['RekeyInd', 1], down: ['RekeyConf', 1] },
  0x0c: { up: ['ADRParamSetupAns', 0], down: ['ADRParamSetupReq', 1] },
  0x0d: { up: ['DeviceTimeReq', 0], down: ['DeviceTimeAns', 5] },
  0x0e: { up: null, down: ['ForceRejoinReq', 2] },
  0x0f: { up: ['RejoinParamSetupAns', 1], down: ['RejoinParamSetupReq', 1] },
  0x10: { up: ['PingSlotInfoReq', 1], down: ['PingSlotInfoAns', 0] },
  0x11: { up: ['PingSlotChannelAns', 1], down: ['PingSlotChannelReq', 4] },
  0x12: { up: ['BeaconTimingReq', 0], down: ['BeaconTimingAns', 3] },
  0x13: { up: ['BeaconFreqAns', 1], down: ['BeaconFreqReq', 3] },
  0x20: { up: ['DeviceModeInd', 1], down: ['DeviceModeConf', 1] },
};

/** MAC commands of FOpts or of an FPort 0 payload, read in the frame's direction. */
function macCommandText(bytes: Uint8Array, dir: Direction): Text {
  const records: Text[] = [];
  let at = 0;
  while (at < bytes.length) {
    const cid = bytes[at];
    const known = MAC_COMMANDS[cid]?.[dir === 0 ? 'up' : 'down'] ?? null;
    const [name, length] = known ?? ['Unknown', bytes.length - at - 1];
    const payload = bytes.slice(at + 1, at + 1 + length);
    const complete = known !== null && payload.length === length;
    const record: Text[] = [`0x${hexByte(cid)} ${name}`];
    if (payload.length > 0) record.push(` ${toHex(payload)}`);
    if (!complete) record.push(' (', key('incomplete'), ')');
    records.push(record);
    if (!complete) break;
    at += 1 + length;
  }
  return records.flatMap((r, i) => (i === 0 ? [r] : ['; ', r]));
}

const errorOnly = (type: Text, error: Text): ParseResult => ({ ok: true, type, rows: [{ name: key('errorLabel'), value: error }] });

function joinRequest(bytes: Uint8Array, rows: Row[], input: ParseInput, type: Text): ParseResult {
  if (bytes.length !== 23) return errorOnly(type, key('joinReqLength', { actual: bytes.length }));
  const mic = bytes.slice(19, 23);
  rows.push(
    { name: 'JoinEUI', value: reversedHex(bytes.slice(1, 9)), desc: key('lsbFieldHint') },
    { name: 'DevEUI', value: reversedHex(bytes.slice(9, 17)), desc: key('lsbFieldHint') },
    { name: 'DevNonce', value: reversedHex(bytes.slice(17, 19)) },
    { name: key('micInMsg'), value: toHex(mic) },
  );
  const appKey = key16(input.appKey);
  rows.push(appKey ? micRow(joinMic(appKey, bytes.slice(0, 19)), mic) : notCheckedRow('AppKey'));
  return { ok: true, type, rows };
}

function joinAccept(bytes: Uint8Array, rows: Row[], input: ParseInput, type: Text): ParseResult {
  if (bytes.length !== 17 && bytes.length !== 33) return errorOnly(type, key('joinAcceptLength', { actual: bytes.length }));
  const sealed = bytes.slice(1);
  rows.push({ name: [mtypeName(1), '(', key('encrypted'), ')'], value: toHex(sealed) });
  const appKey = key16(input.appKey);
  if (!appKey) {
    rows.push({ name: key('decryption'), value: key('notDecrypted'), desc: key('fillKeysHint', { key: 'AppKey' }) });
    return { ok: true, type, rows };
  }
  // The network server seals a Join Accept with AES decryption, so the device opens it by encrypting.
  const plain = aesEncryptBlocks(appKey, sealed);
  if (plain.length < 16) {
    rows.push({ name: key('errorLabel'), value: key('joinAcceptDecErr') });
    return { ok: true, type, rows };
  }
  const fields = plain.slice(0, plain.length - 4);
  const mic = plain.slice(plain.length - 4);
  const dl = fields[10];
  const cfList = fields.slice(12);
  rows.push(
    { name: [mtypeName(1), '(', key('decrypted'), ')'], value: toHex(plain) },
    { name: 'AppNonce', value: reversedHex(fields.slice(0, 3)), desc: '3 Bytes (LSB in PHY)' },
    { name: 'NetID', value: reversedHex(fields.slice(3, 6)), desc: '3 Bytes (LSB in PHY)' },
    { name: 'DevAddr', value: reversedHex(fields.slice(6, 10)), desc: '4 Bytes (LSB in PHY)' },
    { name: 'DLSettings', value: `0x${hexByte(dl)}`, desc: `RX1DRoffset=${(dl >> 4) & 0x07}, RX2DataRate=${dl & 0x0f}` },
    { name: 'RxDelay', value: `${fields[11]}s` },
    cfList.length > 0 ? { name: 'CFList', value: toHex(cfList), desc: '16 Bytes' } : { name: 'CFList', value: '-', desc: key('cfListNone') },
    { name: key('micInMsg'), value: toHex(mic) },
  );
  const signed = new Uint8Array(1 + fields.length);
  signed[0] = bytes[0];
  signed.set(fields, 1);
  rows.push(micRow(joinMic(appKey, signed), mic));
  return { ok: true, type, rows };
}

function dataFrame(bytes: Uint8Array, mtype: number, rows: Row[], input: ParseInput, type: Text): ParseResult {
  if (bytes.length < 12) return errorOnly(type, key('dataFrameTooShort'));
  const dir: Direction = mtype === 3 || mtype === 5 ? 1 : 0;
  const devAddr = bytes.slice(1, 5);
  const fctrl = bytes[5];
  const fcntLow = bytes[6] + 256 * bytes[7];
  const msb = Math.trunc(Number(input.fCntMsb ?? 0)) || 0;
  const fcnt = (((msb & 0xffff) * 65536) + fcntLow) >>> 0;
  const foptsLen = fctrl & 0x0f;
  const micAt = bytes.length - 4;
  const foptsEnd = 8 + foptsLen;
  if (foptsEnd > micAt) return errorOnly(type, key('foptsOverflow'));
  const fopts = bytes.slice(8, foptsEnd);
  const fport = foptsEnd < micAt ? bytes[foptsEnd] : null;
  const frmPayload = foptsEnd < micAt ? bytes.slice(foptsEnd + 1, micAt) : new Uint8Array(0);
  const mic = bytes.slice(micAt);
  const bit = (n: number) => (fctrl >> n) & 1;
  const fctrlDesc = [
    `ADR=${bit(7)}`,
    dir === 0 ? `ADRACKReq=${bit(6)}` : `RFU=${bit(6)}`,
    `ACK=${bit(5)}`,
    dir === 0 ? `ClassB=${bit(4)}` : `FPending=${bit(4)}`,
    `FOptsLen=${foptsLen}`,
  ].join(', ');
  rows.push(
    { name: 'DevAddr', value: reversedHex(devAddr), desc: key('lsbFieldHint') },
    { name: 'FCtrl', value: `0x${hexByte(fctrl)}`, desc: fctrlDesc },
    { name: 'FCnt', value: `${fcnt} (LSB=${fcntLow}, MSB=${input.fCntMsb ?? 0})` },
    { name: 'FOpts', value: fopts.length > 0 ? toHex(fopts) : '-' },
  );
  if (fopts.length > 0) rows.push({ name: key('macCommands'), value: macCommandText(fopts, dir) });
  rows.push(
    { name: 'FPort', value: fport === null ? '-' : String(fport) },
    { name: key('frmPayloadRaw'), value: frmPayload.length > 0 ? toHex(frmPayload) : '-' },
    { name: key('micInMsg'), value: toHex(mic) },
  );
  const nwkSKey = key16(input.nwkSKey);
  rows.push(nwkSKey ? micRow(dataMic(nwkSKey, dir, devAddr, fcnt, bytes.slice(0, micAt)), mic) : notCheckedRow('NwkSKey'));
  if (fport !== null && frmPayload.length > 0) {
    const cipherKey = fport === 0 ? nwkSKey : key16(input.appSKey);
    if (!cipherKey) {
      rows.push({ name: key('frmPayloadDec'), value: key('notDecrypted'), desc: key('fillKeysHint', { key: fport === 0 ? 'NwkSKey' : 'AppSKey' }) });
    } else {
      const plain = frmPayloadCipher(cipherKey, dir, devAddr, fcnt, frmPayload);
      rows.push({ name: key('frmPayloadDec'), value: toHex(plain), desc: key(fport === 0 ? 'fport0KeyHint' : 'fportNKeyHint') });
      if (fport === 0 && plain.length > 0) rows.push({ name: key('macCommands'), value: macCommandText(plain, dir) });
    }
  }
  return { ok: true, type, rows };
}

function rejoinRequest(bytes: Uint8Array, rows: Row[], type: Text): ParseResult {
  const rejoinType = bytes.length > 1 ? bytes[1] : null;
  const expected = rejoinType === 1 ? 24 : rejoinType === 0 || rejoinType === 2 ? 19 : null;
  if (expected === null || bytes.length !== expected) {
    return errorOnly(type, key('rejoinLength', { type: rejoinType ?? '-', actual: bytes.length }));
  }
  rows.push({ name: 'RejoinType', value: String(rejoinType) });
  if (rejoinType === 1) {
    rows.push(
      { name: 'JoinEUI', value: reversedHex(bytes.slice(2, 10)), desc: key('lsbFieldHint') },
      { name: 'DevEUI', value: reversedHex(bytes.slice(10, 18)), desc: key('lsbFieldHint') },
      { name: 'RJcount1', value: String(bytes[18] + 256 * bytes[19]) },
    );
  } else {
    rows.push(
      { name: 'NetID', value: reversedHex(bytes.slice(2, 5)) },
      { name: 'DevEUI', value: reversedHex(bytes.slice(5, 13)), desc: key('lsbFieldHint') },
      { name: 'RJcount0', value: String(bytes[13] + 256 * bytes[14]) },
    );
  }
  rows.push({ name: key('micInMsg'), value: toHex(bytes.slice(bytes.length - 4)), desc: key('rejoinMicHint') });
  return { ok: true, type, rows };
}

export function parseLorawanPacket(input: ParseInput): ParseResult {
  const bytes = hexBytes(input.payload);
  if (!bytes) return { ok: false, error: payloadError(input.payload) ?? 'invalidHex' };
  const mhdr = bytes[0];
  const mtype = (mhdr >> 5) & 0x07;
  const major = mhdr & 0x03;
  const type = mtypeName(mtype);
  const rows: Row[] = [{ name: 'MHDR', value: `0x${hexByte(mhdr)}`, desc: ['MType=', type, `, Major=${major}`] }];
  if (major !== 0) rows.push({ name: key('warning'), value: key('unsupportedMajor', { major }) });
  switch (mtype) {
    case 0:
      return joinRequest(bytes, rows, input, type);
    case 1:
      return joinAccept(bytes, rows, input, type);
    case 6:
      return rejoinRequest(bytes, rows, type);
    case 7:
      rows.push({ name: 'Payload', value: toHex(bytes.slice(1)) });
      return { ok: true, type, rows };
    default:
      return dataFrame(bytes, mtype, rows, input, type);
  }
}

/** The shown form of a text, with a translation function for its catalog keys. */
export function renderText(text: Text | undefined, t: (key: string, params?: Record<string, unknown>) => string): string {
  if (text === undefined) return '';
  if (typeof text === 'string') return text;
  if (Array.isArray(text)) return text.map((part) => renderText(part, t)).join('');
  return text.params ? t(text.key, text.params) : t(text.key);
}
