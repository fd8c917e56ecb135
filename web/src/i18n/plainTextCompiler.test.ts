import { describe, expect, it } from 'vitest';
import { createI18n } from 'vue-i18n';
import { messages } from './index';
import { messageCompiler } from './plainTextCompiler';

type Tree = { [k: string]: string | Tree };

function keysOf(tree: Tree, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([k, v]) => {
    const key = prefix ? `${prefix}.${k}` : k;
    return typeof v === 'string' ? [key] : keysOf(v, key);
  });
}

const make = (compiler?: typeof messageCompiler) =>
  createI18n({ legacy: false, locale: 'zh', missingWarn: false, fallbackWarn: false, messages, messageCompiler: compiler });

describe('plain-text message compiler', () => {
  it('gives every catalog text in every language exactly what the stock compiler gives', () => {
    const stock = make().global;
    const fast = make(messageCompiler).global;
    const params = { n: 3, count: 2, name: 'COM3', value: 'x', port: 'COM3', error: 'E' };
    let compared = 0;
    for (const [lang, tree] of Object.entries(messages)) {
      stock.locale.value = lang;
      fast.locale.value = lang;
      for (const key of keysOf(tree as Tree)) {
        expect(fast.t(key, params), `${lang} ${key}`).toBe(stock.t(key, params));
        compared++;
      }
    }
    expect(compared).toBeGreaterThan(6000);
  });

  it.each([
    ['plain', 'Port closed', {}, 'Port closed'],
    ['percent and quotes stay text', "50% done, it's 'ok'", {}, "50% done, it's 'ok'"],
    ['spaces and newlines kept', '  a \n b  ', {}, '  a \n b  '],
    ['placeholder', 'Port {name} closed', { name: 'COM3' }, 'Port COM3 closed'],
    ['linked key', '@:other', {}, 'linked'],
    ['plural', 'one | many', { count: 2 }, 'many'],
  ])('%s', (_name, text, params, expected) => {
    const g = createI18n({
      legacy: false, locale: 'en', messageCompiler, messages: { en: { m: text, other: 'linked' } },
    }).global;
    const out = 'count' in params ? g.t('m', params.count as number) : g.t('m', params);
    expect(out).toBe(expected);
  });
});
