// The terminal strip of an RTU board as the event panel draws it: which pins,
// where, grouped under which title, and which detail each group opens.
import type { RtuBoardProfile } from '../rtuRecords';

export const BOARD_WIDTH = 1240;
export const BOARD_HEIGHT = 400;
export const TOP_ROW_Y = 28;
export const BOTTOM_ROW_Y = 280;
const FIRST_PIN_X = 64;
const PIN_PITCH = 52;
const MACRO_GAP = 16;

export interface BoardPin {
  id: string;
  label: string;
  group: string | null;
  macro: string | null;
  staticLook?: boolean;
  positiveDot?: boolean;
  x: number;
}

type PinSpec = Omit<BoardPin, 'x'>;

const pin = (id: string, label: string, macro: string | null, group: string | null = null, extra: Partial<PinSpec> = {}): PinSpec => ({ id, label, macro, group, ...extra });

/** x positions: a pitch apart, a little more where the title group changes (a pin without one always differs). */
function placePins(specs: readonly PinSpec[]): BoardPin[] {
  let x = FIRST_PIN_X;
  return specs.map((spec, i) => {
    if (i > 0) {
      const prev = specs[i - 1];
      x += PIN_PITCH + (spec.macro === null || prev.macro !== spec.macro ? MACRO_GAP : 0);
    }
    return { ...spec, x };
  });
}

export function bottomRow(profile: RtuBoardProfile): BoardPin[] {
  if (profile.outputKind === 'power12v') {
    return placePins([
      pin('av1', 'AV1', 'av', 'av1'),
      pin('gnd_av', 'GND', null),
      pin('ai1', 'AI1', 'ai', 'ai1'),
      pin('gnd_ai', 'GND', null),
      pin('rt_2', 'DO2', 'rt_2', 'rt_2', { positiveDot: true }),
      pin('rt_1', 'DO1', 'rt_1', 'rt_1', { positiveDot: true }),
      pin('gnd_do', 'GND', null),
      pin('d2', 'DI2', 'di', 'd2'),
      pin('d1', 'DI1', 'di', 'd1'),
      pin('com_di', 'COM', null),
      pin('a+', 'A', 'serial', 'serial'),
      pin('b-', 'B', 'serial', 'serial'),
      pin('p_+', '-', 'pow', null, { staticLook: true }),
      pin('p_-', '+', 'pow', null, { staticLook: true }),
    ]);
  }
  const specs: PinSpec[] = [
    pin('p_+', '-', 'pow', null, { staticLook: true }),
    pin('p_-', '+', 'pow', null, { staticLook: true }),
    pin('gnd_p', 'GND', null),
    pin('rx', 'RX', 'serial', 'serial'),
    pin('tx', 'TX', 'serial', 'serial'),
    pin('gnd_r', 'GND', null),
    pin('b-', 'B-', 'serial', 'serial'),
    pin('a+', 'A+', 'serial', 'serial'),
  ];
  for (let n = 1; n <= profile.avCount; n += 1) specs.push(pin(`av${n}`, `AV${n}`, 'av', `av${n}`));
  specs.push(pin('gnd_av', 'GND', null));
  for (let n = 1; n <= profile.aiCount; n += 1) specs.push(pin(`ai${n}`, `AI${n}`, 'ai', `ai${n}`));
  const di = profile.diCount;
  const input = (n: number) => pin(`d${n}`, `D${n}`, 'di', `d${n}`);
  if (di >= 1) specs.push(input(1));
  if (di >= 2) specs.push(input(2));
  if (di >= 1) specs.push(pin('com1', 'COM1', null));
  if (di >= 2) specs.push(pin('com2', 'COM2', null));
  if (di >= 3) specs.push(input(3));
  if (di >= 4) specs.push(input(4));
  return placePins(specs);
}

export function topRow(profile: RtuBoardProfile): BoardPin[] {
  if (profile.outputKind === 'power12v') return [];
  const specs: PinSpec[] = [];
  for (let n = 1; n <= profile.relayCount; n += 1) {
    const g = `rt_${n}`;
    specs.push(pin(`${g}_nc`, 'NC', g, g), pin(`${g}_com`, 'COM', g, g, { staticLook: true }), pin(`${g}_no`, 'NO', g, g));
  }
  return placePins(specs);
}

interface BoardTitle {
  macro: string;
  x: number;
  width: number;
}

/** One title per title group, centred over its pins, as wide as they span plus a pitch. */
export function groupTitles(pins: readonly BoardPin[]): BoardTitle[] {
  const spans = new Map<string, [number, number]>();
  for (const p of pins) {
    if (!p.macro) continue;
    const s = spans.get(p.macro);
    spans.set(p.macro, s ? [Math.min(s[0], p.x), Math.max(s[1], p.x)] : [p.x, p.x]);
  }
  return [...spans].map(([macro, [a, b]]) => ({ macro, x: (a + b) / 2, width: b - a + PIN_PITCH }));
}

/** The drawing's scale for a panel width, and the counter-scale that keeps its texts readable. */
export function boardScale(width: number): { scale: number; textScale: number; height: number } {
  const scale = Math.max(0.1, width / BOARD_WIDTH);
  return { scale, textScale: Math.min(2.5, 1 / scale), height: Math.round(BOARD_HEIGHT * scale) };
}

