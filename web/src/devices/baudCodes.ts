// The device's UART baud codes: the field catalogue offers them in this order
// (slowest first, the codes 16..18 were added after 1..11), and the Modbus
// timing estimate reads the rate of a code from the same table.

export const BAUD_CODES_IN_ORDER: readonly number[] = Object.freeze([16, 17, 18, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);

export const BAUD_BY_CODE: Readonly<Record<number, number>> = Object.freeze({
  16: 110,
  17: 300,
  18: 600,
  1: 1200,
  2: 2400,
  3: 4800,
  4: 9600,
  5: 14400,
  6: 19200,
  7: 38400,
  8: 43000,
  9: 57600,
  10: 76800,
  11: 115200,
});

/** The rate of a baud code, or undefined for a code the device does not know. */
export function baudOfCode(code: number): number | undefined {
  return Object.prototype.hasOwnProperty.call(BAUD_BY_CODE, code) ? BAUD_BY_CODE[code] : undefined;
}
