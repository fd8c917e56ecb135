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

// The time stamps have their own module; the logger still reaches them here.
export { fileTimestamp, formatLocalTimestamp, isoLocalTimestamp } from './timestamp';
