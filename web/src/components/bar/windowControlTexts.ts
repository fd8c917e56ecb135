// Tooltip wording of the window buttons; the catalogs carry no texts for these three keys.
const TEXTS: Record<string, Record<'minimize' | 'maximize' | 'close', string>> = {
  zh: { minimize: '最小化', maximize: '最大化', close: '关闭' },
  en: { minimize: 'Minimize', maximize: 'Maximize', close: 'Close' },
  cht: { minimize: '最小化', maximize: '最大化', close: '關閉' },
};

export function windowControlText(lang: string, key: 'minimize' | 'maximize' | 'close'): string {
  return (TEXTS[lang] ?? TEXTS.zh)[key];
}

/** The close tooltip is padded by a blank and two no-break spaces on each side. */
export const padCloseText = (text: string) => ` \u00a0\u00a0${text}\u00a0\u00a0 `;
