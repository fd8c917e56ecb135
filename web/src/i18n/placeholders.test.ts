// The catalogs of the configuration pages and of the tools whose writes and
// results engineers rely on carry real texts in every language: none
// is empty, none is its own key, none is a marker left for later, English has
// no Chinese, and no Chinese text is the English one left untranslated.
import { describe, expect, it } from 'vitest';
import { messages } from './index';

type Tree = { [key: string]: string | Tree };

/**
 * The namespaces the configuration page, its dialogs and its link stores speak
 * through, and those of the firmware dialogs, the serial assistant, the RTU
 * editors, the payload decoder and the protocol document.
 */
const NAMESPACES = [
  'config', 'msg', 'bluetooth', 'dtuRound', 'common', 'ota', 'rtu_config',
  'desktop.serialAssistantPage', 'desktop.rtu', 'desktop.deviceDecoder', 'desktop.protocolDocument',
];

function texts(code: string, namespace: string): [string, string][] {
  const out: [string, string][] = [];
  const walk = (node: Tree, path: string) => {
    for (const [key, value] of Object.entries(node)) {
      if (typeof value === 'string') out.push([`${path}.${key}`, value]);
      else walk(value, `${path}.${key}`);
    }
  };
  let node: Tree | string | undefined = (messages as Record<string, Tree>)[code];
  for (const part of namespace.split('.')) node = typeof node === 'object' ? node[part] : undefined;
  expect(typeof node, `${code} has ${namespace}`).toBe('object');
  walk(node as Tree, namespace);
  return out;
}

const CJK = /[\u3400-\u9fff]/;
const LATIN_WORD = /[A-Za-z]{3,}/;
const MARKER = /\b(TODO|TBD|FIXME|XXX|lorem ipsum)\b/i;

describe('configuration catalogs', () => {
  it.each(NAMESPACES)('%s: every text is a real one in zh, en and cht', (namespace) => {
    const english = new Map(texts('en', namespace));
    const wrong: string[] = [];
    for (const code of ['zh', 'en', 'cht']) {
      for (const [key, text] of texts(code, namespace)) {
        const bare = text.replace(/\{\w+\}/g, '').trim();
        if (!bare || text === key || MARKER.test(text)) wrong.push(`${code} ${key}: ${JSON.stringify(text)}`);
        else if (code === 'en' && CJK.test(text)) wrong.push(`en ${key} is Chinese: ${text}`);
        else if (code !== 'en' && text === english.get(key) && LATIN_WORD.test(text) && !CJK.test(text)) {
          wrong.push(`${code} ${key} is the English text: ${text}`);
        }
      }
    }
    expect(wrong).toEqual([]);
  });
});
