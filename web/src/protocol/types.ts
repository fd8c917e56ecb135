// Records passed between the engine, its request queue, the instruction handlers
// and the device sessions. Field names stay snake_case: the sessions snapshot them.
import { Command, getEffectiveCommand } from '../codec/commands';

/** Partial record whose present (not undefined) fields replace the defaults. */
type Init<T> = { [K in keyof T]?: T[K] | undefined };

function assignDefined<T extends object>(target: T, init: Init<T> | null | undefined): void {
  if (!init) return;
  for (const key of Object.keys(init) as (keyof T)[]) {
    const value = init[key];
    if (value !== undefined) (target as Record<keyof T, unknown>)[key] = value;
  }
}

/** One instruction to encode into a frame, or one decoded reply item. */
export class CommandData {
  instr: number = Command.AnyOrder;
  is_set = false;
  data: number[] = [];
  description: string | null = null;
  /**
   * Position of this reply among the replies of an indexed sensor instruction.
   * Only the engine sets it, so a new record has no such key beside the declared four.
   */
  declare responseIndex?: number;

  constructor(init?: Init<CommandData> | null) {
    assignDefined(this, init);
  }
}

export { getEffectiveCommand };

/** Reply condition beyond "the expected instruction answered", by kind. */
export type ReplyMatcher =
  | {
      kind: 'dtu-round';
      cmd: number;
      length: number;
      read: boolean;
      index?: number;
      payload?: number[];
    }
  | { kind: 'rtu-single-index'; cmd: number; index: number }
  | { kind: 'rtu-linkage'; cmd: number; relayId: number; ruleId: number }
  | { kind: 'lorawan-link-test'; cmd: number }
  | { kind: 'script-link-test'; cmd: number }
  | { kind: 'sensor-calibration'; cmd: number; operation: number };

export type ReplyMatcherKind = ReplyMatcher['kind'];

export const DEFAULT_TIMEOUT_MS = 300;
export const DEFAULT_MAX_RETRIES = 5;

/** One request of the engine's request queue. */
export interface PendingCommand {
  buff: number[];
  sent_command: number[];
  description: string[];
  timeout_ms: number;
  max_retries: number;
  current_retry: number;
  reply_matcher?: ReplyMatcher | null;
  is_heartbeat?: boolean;
  optional_failure?: boolean;
  sensor_reply_index?: Map<number, number>;
  /** The reply codes of the current attempt, by the instruction they answer (0: acknowledged). */
  reply_codes?: Map<number, number[]>;
  /** Told once how the request ended, with the reply codes of its last attempt; not told when the queue was cleared under it. */
  on_settled?: (ok: boolean, replyCodes: ReadonlyMap<number, readonly number[]>) => void;
  /** Told each time the link has taken the frame (the device may hold it from then on, answered or not). */
  on_sent?: () => void;
}

/** What a caller gives to queue a request; the rest takes the defaults. The frame is copied. */
export type PendingCommandInit = { buff: ArrayLike<number>; sent_command: readonly number[] } & Partial<
  Omit<PendingCommand, 'buff' | 'sent_command'>
>;

/** One error reply of the device. */
export class ErrorInfo {
  command = 0;
  error_code = 0;

  constructor(init?: Init<ErrorInfo> | null) {
    assignDefined(this, init);
  }
}

/** The engine's published activity state. */
export class DeviceState {
  is_run = false;
  is_busy = false;
  progress = 0;
  error: ErrorInfo[] = [];

  constructor(init?: Init<DeviceState> | null) {
    assignDefined(this, init);
  }
}

/** Region code byte of a LoRaWAN device. */
export enum LorawanRegion {
  As923 = 0,
  Au915 = 1,
  Cn470 = 2,
  Cn779 = 3,
  Eu433 = 4,
  Eu868 = 5,
  Kr920 = 6,
  In865 = 7,
  Us915 = 8,
  Ru864 = 9,
  As923V1 = 0x10,
  Cn470A = 0x12,
  As923V2 = 0x20,
  Cn470B = 0x22,
  As923V3 = 0x30,
}

export interface LorawanRegionInfo {
  label: string;
  code: number;
}

// The member names count the AS923 variants from V1; their labels count from 1.
export const LorawanRegionMeta: Readonly<Record<keyof typeof LorawanRegion, Readonly<LorawanRegionInfo>>> =
  Object.freeze({
    As923: { label: 'AS923-1', code: LorawanRegion.As923 },
    Au915: { label: 'AU915', code: LorawanRegion.Au915 },
    Cn470: { label: 'CN470', code: LorawanRegion.Cn470 },
    Cn779: { label: 'CN779', code: LorawanRegion.Cn779 },
    Eu433: { label: 'EU433', code: LorawanRegion.Eu433 },
    Eu868: { label: 'EU868', code: LorawanRegion.Eu868 },
    Kr920: { label: 'KR920', code: LorawanRegion.Kr920 },
    In865: { label: 'IN865', code: LorawanRegion.In865 },
    Us915: { label: 'US915', code: LorawanRegion.Us915 },
    Ru864: { label: 'RU864', code: LorawanRegion.Ru864 },
    As923V1: { label: 'AS923-2', code: LorawanRegion.As923V1 },
    Cn470A: { label: 'CN470A', code: LorawanRegion.Cn470A },
    As923V2: { label: 'AS923-3', code: LorawanRegion.As923V2 },
    Cn470B: { label: 'CN470B', code: LorawanRegion.Cn470B },
    As923V3: { label: 'AS923-4', code: LorawanRegion.As923V3 },
  });

/** The region member of a code, or null for codes without a member. */
export function lorawanRegionMember(code: number): keyof typeof LorawanRegion | null {
  for (const [member, info] of Object.entries(LorawanRegionMeta)) {
    if (info.code === code) return member as keyof typeof LorawanRegion;
  }
  return null;
}

/** Display label of a region code, or null. */
export function lorawanRegionLabel(code: number): string | null {
  const member = lorawanRegionMember(code);
  return member ? LorawanRegionMeta[member].label : null;
}

/** Message key under which the catalogues hold a region's label. */
export function lorawanRegionMessageKey(code: number): string | null {
  return lorawanRegionMember(code) === null ? null : `options.region_${code}`;
}

/** Sink of the engine's log lines; rx and tx carry the frame as hex text and a label. */
export interface ProtocolLogger {
  info(text: string): void;
  warn(text: string): void;
  error(text: string): void;
  rx(text: string, hex: string, label: string): void;
  tx(text: string, hex: string, label: string): void;
}

/** What the progress callback receives. */
export interface OperationProgress {
  completed: number;
  total: number;
  description?: string;
}

export type TranslateFn = (key: string, params?: Record<string, unknown>) => string;

export interface ProtocolNotify {
  warning(text: string, durationMs?: number): void;
}
