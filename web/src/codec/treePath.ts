// Path access into parameter trees ("script[1].hex"); below both the device
// model and the protocol. Neither raises: callers pass them data from pages,
// imports and device replies alike.

// Paths can arrive from imported configuration files; these names would reach
// the prototype chain instead of the tree.
const FORBIDDEN_SEGMENTS = new Set(['__proto__', 'prototype', 'constructor']);

const SEGMENT = /^([^[\]]+)(?:\[(\d+)\])?$/;

interface PathSegment {
  name: string;
  index?: number;
}

function parseSegment(raw: string): PathSegment | null {
  const m = SEGMENT.exec(raw);
  if (!m) return null;
  const name = m[1];
  if (FORBIDDEN_SEGMENTS.has(name)) return null;
  return m[2] === undefined ? { name } : { name, index: Number(m[2]) };
}

function isContainer(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function ownValue(container: unknown, key: string | number): unknown {
  if (!isContainer(container)) return undefined;
  return Object.prototype.hasOwnProperty.call(container, key)
    ? (container as Record<string | number, unknown>)[key]
    : undefined;
}

export function getByPath(object: unknown, path: string | null | undefined): unknown {
  if (object === null || object === undefined || !path) return undefined;
  let current: unknown = object;
  for (const raw of String(path).split('.')) {
    const seg = parseSegment(raw);
    if (!seg) return undefined;
    const member = ownValue(current, seg.name);
    if (seg.index === undefined) {
      current = member;
    } else {
      if (!Array.isArray(member)) return undefined;
      current = ownValue(member, seg.index);
    }
    if (current === undefined) return undefined;
  }
  return current;
}

export function setByPath(object: unknown, path: string | null | undefined, value: unknown): void {
  if (!isContainer(object) || !path) return;
  const segments = String(path).split('.');
  let current: Record<string | number, unknown> = object;
  for (let i = 0; i < segments.length; i += 1) {
    const seg = parseSegment(segments[i]);
    if (!seg) return;
    const last = i === segments.length - 1;
    if (seg.index === undefined) {
      if (last) {
        current[seg.name] = value;
        return;
      }
      if (!isContainer(current[seg.name])) current[seg.name] = {};
      current = current[seg.name] as Record<string | number, unknown>;
      continue;
    }
    if (!Array.isArray(current[seg.name])) current[seg.name] = [];
    const list = current[seg.name] as unknown[];
    if (last) {
      list[seg.index] = value;
      return;
    }
    // The next segment always names a member, so a record is what it needs.
    if (!isContainer(list[seg.index])) list[seg.index] = {};
    current = list[seg.index] as Record<string | number, unknown>;
  }
}
