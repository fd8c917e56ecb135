// The choices of the serial settings selectors.

export const SERIAL_BAUD_RATES: readonly number[] = Object.freeze([
  1200, 2400, 4800, 9600, 14400, 19200, 38400, 43000, 57600, 76800, 115200, 230400, 460800, 921600,
]);
export const SERIAL_DATA_BITS: readonly number[] = Object.freeze([5, 6, 7, 8]);
export const SERIAL_STOP_BITS: readonly number[] = Object.freeze([1, 2]);

export interface ParityOption {
  label: string;
  value: number;
}

function textOr(translate: (key: string) => string, key: string, fallback: string): string {
  const text = translate(key);
  return text && text !== key ? text : fallback;
}

export function serialParityOptions(translate: (key: string) => string): ParityOption[] {
  return [
    { label: textOr(translate, 'desktop.serialAssistantPage.parityNone', 'NONE'), value: 0 },
    { label: textOr(translate, 'desktop.serialAssistantPage.parityOdd', 'ODD'), value: 1 },
    { label: textOr(translate, 'desktop.serialAssistantPage.parityEven', 'EVEN'), value: 2 },
  ];
}

/** The home page's own parity labels. */
export function homeParityOptions(translate: (key: string) => string): ParityOption[] {
  return [
    { label: textOr(translate, 'desktop.serialConnectPanel.parityNone', '无'), value: 0 },
    { label: textOr(translate, 'desktop.serialConnectPanel.parityOdd', '奇校验'), value: 1 },
    { label: textOr(translate, 'desktop.serialConnectPanel.parityEven', '偶校验'), value: 2 },
  ];
}

/** 8N1 and the like: data bits, N/O/E for the parity, stop bits. */
export function serialFormatText(dataBits?: number | null, parityBits?: number | null, stopBits?: number | null): string {
  const parity = parityBits === 1 ? 'O' : parityBits === 2 ? 'E' : 'N';
  return `${dataBits ?? 8}${parity}${stopBits ?? 1}`;
}
