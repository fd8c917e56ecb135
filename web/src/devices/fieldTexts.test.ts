// The texts behind the field catalogue: every key it names exists in all three
// catalogs, and the field texts are real texts, not generated stand-ins.
import { describe, expect, it } from 'vitest';
import en from '../i18n/lang/en/fields.json';
import zh from '../i18n/lang/zh/fields.json';
import cht from '../i18n/lang/cht/fields.json';
import { messages } from '../i18n';
import { DeviceType } from './deviceTypes';
import { catalogFields, config_field_catalog, info_field_catalog, resolveLabel, type FieldOption } from './fieldCatalog';
import { ProtocolParam } from './model/protocolParam';

type Tree = { [k: string]: string | Tree };
const flatten = (tree: Tree, prefix = ''): [string, string][] =>
  Object.entries(tree).flatMap(([k, v]) => (typeof v === 'string' ? [[`${prefix}${k}`, v]] : flatten(v, `${prefix}${k}.`)));

const lookup = (lang: string, key: string): unknown =>
  key.split('.').reduce<unknown>((node, k) => (node as Record<string, unknown> | undefined)?.[k], messages[lang]);

const looksLikeKey = (text: string) => /^[a-z_]+(\.[A-Za-z0-9_]+)+$/.test(text);

function catalogueKeys(): Set<string> {
  const keys = new Set<string>();
  const types = Object.values(DeviceType).filter((v): v is number => typeof v === 'number');
  for (const type of types) {
    const config = new ProtocolParam();
    config.info.dev_type = type;
    for (const root of [info_field_catalog, config_field_catalog]) {
      for (const group of Object.values(root)) {
        const meta = (group as { _group?: { label?: unknown } })._group;
        const label = resolveLabel(meta?.label as never, config, type);
        if (label) keys.add(label);
      }
      for (const { entry, trail } of catalogFields(root, type)) {
        for (const spec of [entry.label, entry.description]) {
          const text = resolveLabel(spec, config, type);
          if (text) keys.add(text);
        }
        const options = typeof entry.options === 'function' ? entry.options(config, type) : entry.options;
        for (const o of (options ?? []) as FieldOption[]) for (const t of [o.label, o.description]) if (t) keys.add(t);
        keys.add(trail[0]);
      }
    }
  }
  return new Set([...keys].filter(looksLikeKey));
}

describe('field texts', () => {
  it('every key the catalogue names exists in zh, en and cht', () => {
    const missing = [...catalogueKeys()].flatMap((key) => ['zh', 'en', 'cht'].filter((l) => typeof lookup(l, key) !== 'string').map((l) => `${l}:${key}`));
    expect(missing).toEqual([]);
  });

  it('no field text is a generated stand-in', () => {
    // Stand-ins were the key spelled out in English, and "<name> description" for descriptions.
    const spelled = (key: string) => key.split('.').pop()!.replace(/_/g, ' ').replace(/^./, (c) => c.toUpperCase());
    const bad: string[] = [];
    for (const [lang, tree] of [['en', en], ['zh', zh], ['cht', cht]] as const) {
      for (const [key, text] of flatten(tree as Tree)) {
        if (/_desc$/.test(key) && / description$/.test(text)) bad.push(`${lang}:${key}`);
        if (lang !== 'en' && text === spelled(key) && /[a-z]/.test(text)) bad.push(`${lang}:${key}`);
      }
    }
    expect(bad).toEqual([]);
  });

  it('the region labels read the same in every catalog', () => {
    for (const code of [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 18, 32, 34, 48]) {
      const texts = ['zh', 'en', 'cht'].map((l) => lookup(l, `options.region_${code}`));
      expect(new Set(texts).size, `options.region_${code}`).toBe(1);
    }
  });
});
