// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import i18n, { chooseStartLanguage, langKeys, messages, setLang, t } from './index';
import expectedKeys from '../../tests/unit/fixtures/catalog-keys.json';
import shellTexts from '../../tests/unit/fixtures/shell-texts.json';

type Tree = { [k: string]: string | Tree };

// The one key that only the English catalog carries; no page looks it up.
const EN_ONLY_KEYS = ['fields.sensor_params.heartbeat_cycle'];

function flatten(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.set(key, v);
    else for (const [kk, vv] of flatten(v, key)) out.set(kk, vv);
  }
  return out;
}

describe('start-up language', () => {
  it.each([
    ['stored en wins over the system', 'en', { language: 'zh-CN' }, 'en'],
    ['stored fr is ignored', 'fr', { language: 'en-GB' }, 'en'],
    ['stored ZH is ignored (case matters)', 'ZH', { language: 'zh-TW' }, 'cht'],
    ['zh-TW', null, { language: 'zh-TW' }, 'cht'],
    ['zh-HK', null, { language: 'zh-HK' }, 'cht'],
    ['zh-Hant-CN', null, { language: 'zh-Hant-CN' }, 'cht'],
    ['zh_hk', null, { language: 'zh_hk' }, 'cht'],
    ['zh-CN', null, { language: 'zh-CN' }, 'zh'],
    ['zh-SG', null, { language: 'zh-SG' }, 'zh'],
    ['zh', null, { language: 'zh' }, 'zh'],
    ['en-GB', null, { language: 'en-GB' }, 'en'],
    ['ja-JP', null, { language: 'ja-JP' }, 'zh'],
    ['list of languages only', null, { languages: ['en-US', 'zh-CN'] }, 'en'],
    ['no system language', null, {}, 'zh'],
    ['no navigator', null, undefined, 'zh'],
  ])('%s', (_name, stored, nav, expected) => {
    expect(chooseStartLanguage(stored, nav)).toBe(expected);
  });

  it('falls back to the first language when zh is not there', () => {
    expect(chooseStartLanguage(null, { language: 'fr' }, ['en', 'de'])).toBe('en');
  });
});

describe('catalogs', () => {
  it('the language set is cht, en, zh in file order', () => {
    expect(langKeys).toEqual(['cht', 'en', 'zh']);
  });

  it.each(['zh', 'en', 'cht'])('%s holds exactly the catalog keys', (code) => {
    const keys = [...flatten(messages[code] as Tree).keys()].sort();
    const expected = code === 'en' ? [...expectedKeys, ...EN_ONLY_KEYS].sort() : expectedKeys;
    expect(keys).toEqual(expected);
  });

  it.each(['zh', 'en', 'cht'] as const)('%s carries the shell texts exactly', (code) => {
    const flat = flatten(messages[code] as Tree);
    const wrong = Object.entries(shellTexts as Record<string, Record<string, string>>)
      .filter(([key, texts]) => flat.get(key) !== texts[code])
      .map(([key]) => key);
    expect(wrong).toEqual([]);
  });

  it('no text uses characters that carry meaning in the message syntax', () => {
    for (const code of langKeys) {
      for (const [key, text] of flatten(messages[code] as Tree)) {
        expect(`${key}: ${text.replace(/\{\w+\}/g, '')}`).not.toMatch(/[@|{}]/);
      }
    }
  });
});

describe('lookup and setLang', () => {
  beforeEach(() => {
    localStorage.clear();
    setLang('en');
  });

  it('switches every text, the html lang and the stored choice', () => {
    expect(t('update.check_update')).toBe('Check for Updates');
    expect(setLang('cht')).toBe(true);
    expect(t('update.check_update')).toBe('檢查更新');
    expect(document.documentElement.lang).toBe('cht');
    expect(localStorage.getItem('app_lang')).toBe('cht');
  });

  it('refuses an unknown code and changes nothing', () => {
    localStorage.removeItem('app_lang');
    expect(setLang('zh-CN')).toBe(false);
    expect(t('common.ok')).toBe('OK');
    expect(localStorage.getItem('app_lang')).toBeNull();
  });

  it('falls back to zh, then to the key itself', () => {
    i18n.global.mergeLocaleMessage('zh', { probe: { onlyZh: '仅中文' } });
    expect(t('probe.onlyZh')).toBe('仅中文');
    expect(t('no.such.key')).toBe('no.such.key');
  });

  it('a key only English carries falls back to the key itself in both Chinese catalogs', () => {
    expect(t('fields.sensor_params.heartbeat_cycle')).toBe('Heartbeat Cycle');
    for (const code of ['zh', 'cht']) {
      setLang(code);
      expect(t('fields.sensor_params.heartbeat_cycle')).toBe('fields.sensor_params.heartbeat_cycle');
    }
  });

  it('an empty text counts as found', () => {
    i18n.global.mergeLocaleMessage('zh', { probe: { empty: '中文' } });
    i18n.global.mergeLocaleMessage('en', { probe: { empty: '' } });
    expect(t('probe.empty')).toBe('');
  });

  it('fills named placeholders and leaves a missing one empty', () => {
    i18n.global.mergeLocaleMessage('en', { probe: { hex: 'Enter {length} hex digits on {port}' } });
    expect(t('probe.hex', { length: 8, port: 'COM3' })).toBe('Enter 8 hex digits on COM3');
    expect(t('probe.hex', { length: 8 })).toBe('Enter 8 hex digits on ');
  });
});
