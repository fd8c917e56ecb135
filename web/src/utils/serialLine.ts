// One serial line setting (port, baud, data bits, stop bits, parity) as the
// front-end keeps it, with its one mapping to the native transport's names and
// its one mapping to what the user reads. Parity is numbered as the native side
// numbers it; the safe start-up gate names it ("none", "odd", "even").

/** 0 none, 1 odd, 2 even. */
export type SerialParity = 0 | 1 | 2;

export interface SerialLine {
  port: string;
  baud: number;
  dataBits: number;
  stopBits: number;
  parityBits: SerialParity;
}

/** The native transport's serial settings, by the keys its commands take. */
export interface NativeSerialConfig {
  port: string;
  baud: number;
  data_bits: number;
  stop_bits: number;
  parity_bits: number;
}

export const DEFAULT_BAUD = 115200;

const PARITIES: readonly SerialParity[] = [0, 1, 2];

export function defaultSerialLine(port = ''): SerialLine {
  return { port, baud: DEFAULT_BAUD, dataBits: 8, stopBits: 1, parityBits: 0 };
}

/** A parity code as given by the native side or a query; anything else is none. */
export function parityOf(code: unknown): SerialParity {
  const n = Number(code);
  return n === 1 || n === 2 ? n : 0;
}

/** The gate's parity name ("odd", "even"; anything else is none) as a code. */
export function parityFromName(name: unknown): SerialParity {
  return name === 'odd' ? 1 : name === 'even' ? 2 : 0;
}

export function toNativeSerialConfig(line: SerialLine): NativeSerialConfig {
  return {
    port: line.port,
    baud: line.baud,
    data_bits: line.dataBits,
    stop_bits: line.stopBits,
    parity_bits: line.parityBits,
  };
}

// ---- what the user reads ----

const PARITY_LETTERS = ['N', 'O', 'E'] as const;
const PARITY_KEY_SUFFIX = ['parityNone', 'parityOdd', 'parityEven'] as const;

/** 8N1 and the like: data bits, N/O/E for the parity, stop bits. */
export function serialFormatText(
  dataBits?: number | null,
  parityBits?: number | null,
  stopBits?: number | null,
): string {
  return `${dataBits ?? 8}${PARITY_LETTERS[parityOf(parityBits)]}${stopBits ?? 1}`;
}

export interface ParityOption {
  label: string;
  value: SerialParity;
}

/**
 * The parity choices labelled from a catalogue group that holds "parityNone",
 * "parityOdd" and "parityEven"; a label the catalogue lacks is the fallback.
 */
export function parityOptions(
  translate: (key: string) => string,
  group: string,
  fallbacks?: readonly [string, string, string],
): ParityOption[] {
  return PARITIES.map((value) => {
    const key = `${group}.${PARITY_KEY_SUFFIX[value]}`;
    const text = translate(key);
    const label = text && text !== key ? text : (fallbacks?.[value] ?? key);
    return { label, value };
  });
}
