// Devices found on the serial port that speak the point-to-point private
// protocol instead of the configuration protocol, and their route query.
import { DEFAULT_BAUD, parityOf, type SerialLine } from '../utils/serialLine';

export const PRIVATE_PROTOCOL_ROUTE = '/desktop/private-protocol';
const PRIVATE_PROTOCOL_MODEL = 'QELT-DTU';

interface CandidateLike {
  port?: unknown;
  baud?: unknown;
  dataBits?: unknown;
  stopBits?: unknown;
  parityBits?: unknown;
  devEui?: unknown;
  deviceType?: unknown;
  deviceModel?: unknown;
}

interface PrivateProtocolCandidate extends SerialLine {
  kind: 'private-protocol';
  devEui: string;
  deviceType: number | null;
  deviceModel: string;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

function wholeNumber(v: unknown): number | null {
  if (v === undefined || v === null) return null;
  if (typeof v === 'string' && v.trim() === '') return null;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isInteger(n) ? n : null;
}

export function isPrivateProtocolCandidate(candidate: CandidateLike | null | undefined): boolean {
  return !!candidate && text(candidate.deviceModel).trim().toUpperCase() === PRIVATE_PROTOCOL_MODEL;
}

function normalizePrivateProtocolCandidate(
  candidate: CandidateLike | null | undefined,
): PrivateProtocolCandidate | null {
  if (!candidate || !isPrivateProtocolCandidate(candidate)) return null;
  const port = text(candidate.port).trim();
  if (!port) return null;
  const baud = wholeNumber(candidate.baud);
  const dataBits = wholeNumber(candidate.dataBits);
  const stopBits = wholeNumber(candidate.stopBits);
  return {
    kind: 'private-protocol',
    port,
    baud: baud !== null && baud > 0 ? baud : DEFAULT_BAUD,
    dataBits: dataBits !== null && dataBits >= 5 && dataBits <= 8 ? dataBits : 8,
    stopBits: stopBits === 1 || stopBits === 2 ? stopBits : 1,
    parityBits: parityOf(candidate.parityBits),
    devEui: text(candidate.devEui).trim(),
    deviceType: wholeNumber(candidate.deviceType),
    deviceModel: text(candidate.deviceModel).trim() || PRIVATE_PROTOCOL_MODEL,
  };
}

export function privateProtocolQuery(candidate: CandidateLike | null | undefined): Record<string, string> {
  const c = normalizePrivateProtocolCandidate(candidate);
  if (!c) return {};
  return {
    port: c.port,
    baud: String(c.baud),
    dataBits: String(c.dataBits),
    stopBits: String(c.stopBits),
    parityBits: String(c.parityBits),
    devEui: c.devEui,
    deviceType: c.deviceType === null ? '' : String(c.deviceType),
    deviceModel: c.deviceModel,
  };
}

type QueryValue = string | null | undefined | (string | null | undefined)[];

function queryText(value: QueryValue): string {
  if (Array.isArray(value)) return value.find((v) => v !== null && v !== undefined && v !== '') ?? '';
  return value ?? '';
}

export function privateProtocolCandidateFromQuery(
  query: Record<string, QueryValue | unknown>,
): PrivateProtocolCandidate | null {
  const read = (key: string) => queryText(query[key] as QueryValue);
  return normalizePrivateProtocolCandidate({
    port: read('port'),
    baud: read('baud'),
    dataBits: read('dataBits'),
    stopBits: read('stopBits'),
    parityBits: read('parityBits'),
    devEui: read('devEui'),
    deviceType: read('deviceType'),
    deviceModel: read('deviceModel'),
  });
}
