// The choices of the serial settings selectors; the parity labels come from
// the one display mapping of the serial line record.
import { parityOptions, type ParityOption } from '../utils/serialLine';

export { serialFormatText } from '../utils/serialLine';

export const SERIAL_BAUD_RATES: readonly number[] = Object.freeze([
  1200, 2400, 4800, 9600, 14400, 19200, 38400, 43000, 57600, 76800, 115200, 230400, 460800, 921600,
]);
export const SERIAL_DATA_BITS: readonly number[] = Object.freeze([5, 6, 7, 8]);
export const SERIAL_STOP_BITS: readonly number[] = Object.freeze([1, 2]);

/** The serial assistant's parity labels. */
export function serialParityOptions(translate: (key: string) => string): ParityOption[] {
  return parityOptions(translate, 'desktop.serialAssistantPage', ['NONE', 'ODD', 'EVEN']);
}

/** The home page's own parity labels. */
export function homeParityOptions(translate: (key: string) => string): ParityOption[] {
  return parityOptions(translate, 'desktop.serialConnectPanel');
}
