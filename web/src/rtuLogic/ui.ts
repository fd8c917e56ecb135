// Small display helpers shared by the editor's components.
const ACCENTS: Record<string, string> = {
  primary: 'var(--color-primary, #1677ff)',
  success: 'var(--color-success, #4caf50)',
  positive: 'var(--color-success, #4caf50)',
  warning: 'var(--color-warning, #ff9800)',
  danger: 'var(--color-danger, #f44336)',
  negative: 'var(--color-danger, #f44336)',
  error: 'var(--color-danger, #f44336)',
  info: 'var(--color-info, #00bcd4)',
};

/** A colour word of the node templates as a CSS colour; any other text is used as it is. */
export function accentColor(word: string | undefined): string {
  const w = (word ?? 'primary').trim();
  return ACCENTS[w.toLowerCase()] ?? w;
}

/** Message keys the editor translates; every other label is shown as it is. */
export const isMessageKey = (text: string): boolean => /^(desktop\.rtuTool\.|desktop\.rtu\.|rtu_config\.|common\.)/.test(text);

/** Message parameters with every value that is a message key (a port label such as "serial.RS485") translated. */
export function translateParams(
  params: Record<string, unknown> | undefined,
  t: (key: string) => string,
  te: (key: string) => boolean,
): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(params ?? {})) out[k] = typeof v === 'string' && v.includes('.') && te(v) ? t(v) : v;
  return out;
}
