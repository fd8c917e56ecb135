// Small pure helpers shared across the front-end; none of them throws or keeps state.

// Segments that would reach an object's prototype chain. Imported configuration
// files feed paths into these helpers, so such a path must never write there.
const FORBIDDEN_SEGMENTS = new Set(['__proto__', 'prototype', 'constructor']);

type Container = Record<string, unknown> | unknown[];

function isContainer(v: unknown): v is Container {
  return typeof v === 'object' && v !== null;
}

export function getByPath(record: unknown, path: string): unknown {
  if (record === null || record === undefined || !path) return undefined;
  let current: unknown = record;
  for (const segment of path.split('.')) {
    if (current === null || current === undefined) return undefined;
    const bracket = segment.indexOf('[');
    if (bracket >= 0 && segment.endsWith(']')) {
      const name = segment.slice(0, bracket);
      if (FORBIDDEN_SEGMENTS.has(name)) return undefined;
      const index = parseInt(segment.slice(bracket + 1, -1), 10);
      const member = ownMember(current, name);
      current = Array.isArray(member) ? member[index] : undefined;
    } else {
      if (FORBIDDEN_SEGMENTS.has(segment)) return undefined;
      current = ownMember(current, segment);
    }
  }
  return current;
}

function ownMember(value: unknown, name: string): unknown {
  if (!isContainer(value) && typeof value !== 'string') return undefined;
  return (value as Record<string, unknown>)[name];
}

const SEGMENT_RE = /^([^[\]]+)(?:\[(\d+)\])?$/;

export function setByPath(record: unknown, path: string, value: unknown): void {
  if (!isContainer(record) || !path) return;
  const segments = path.split('.');
  let container: Container = record;
  for (let i = 0; i < segments.length; i++) {
    const match = SEGMENT_RE.exec(segments[i]);
    if (!match || FORBIDDEN_SEGMENTS.has(match[1])) return;
    const last = i === segments.length - 1;
    const name = match[1];
    const target = container as Record<string, unknown>;
    if (match[2] !== undefined) {
      const index = Number(match[2]);
      if (!Array.isArray(target[name])) target[name] = [];
      const list = target[name] as unknown[];
      if (last) {
        list[index] = value;
        return;
      }
      if (!isContainer(list[index])) list[index] = {};
      container = list[index] as Container;
    } else {
      if (last) {
        target[name] = value;
        return;
      }
      if (!isContainer(target[name])) target[name] = {};
      container = target[name] as Container;
    }
  }
}

const stripSpace = (s: string) => s.replace(/\s/g, '');

export function isHexText(text: string): boolean {
  const s = stripSpace(text ?? '');
  if (!s || s.length % 2 !== 0) return false;
  return /^[0-9a-fA-F]+$/.test(s);
}

export function formatHexPairs(text: string): string {
  const s = stripSpace(text ?? '').toUpperCase();
  if (!s) return '';
  return (s.match(/.{1,2}/g) ?? []).join(' ');
}

// Reads a pair from its leading hex digits, as "1Z" reads as 1; NaN when the first is not a digit.
function readPair(pair: string): number {
  return parseInt(pair, 16);
}

export function hexToPrintable(text: string): string {
  const s = stripSpace(text ?? '');
  if (!s || s.length % 2 !== 0) return '';
  let out = '';
  for (let i = 0; i < s.length; i += 2) {
    const byte = readPair(s.slice(i, i + 2));
    if (Number.isNaN(byte)) return '';
    out += byte >= 32 && byte <= 126 ? String.fromCharCode(byte) : '.';
  }
  return out;
}

export function textToHex(text: string): string {
  let out = '';
  for (const b of new TextEncoder().encode(text ?? '')) out += b.toString(16).toUpperCase().padStart(2, '0');
  return out;
}

export function hexToText(text: string): string {
  const s = stripSpace(text ?? '');
  if (!s || s.length % 2 !== 0) return '';
  const bytes = new Uint8Array(s.length / 2);
  for (let i = 0; i < bytes.length; i++) {
    const byte = readPair(s.slice(i * 2, i * 2 + 2));
    bytes[i] = Number.isNaN(byte) ? 0 : byte;
  }
  return new TextDecoder('utf-8', { fatal: false }).decode(bytes);
}

export function utf8ByteLength(text: string | null | undefined): number {
  if (!text) return 0;
  return new TextEncoder().encode(text).length;
}

function codePointUtf8Length(cp: number): number {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

export function truncateUtf8(text: string, limit: number): string {
  if (!text || limit <= 0) return '';
  let out = '';
  let used = 0;
  for (const ch of text) {
    const n = codePointUtf8Length(ch.codePointAt(0)!);
    if (used + n > limit) break;
    used += n;
    out += ch;
  }
  return out;
}

// The time stamps have their own module; the logger still reaches them here.
export { fileTimestamp, formatLocalTimestamp, isoLocalTimestamp } from './timestamp';
