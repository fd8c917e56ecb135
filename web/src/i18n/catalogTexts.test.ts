// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { messages } from './index';
import { privateProtocolMessages } from '@/tools/privateProtocol/messages';
import { LIMIT_REASONS } from '@/devices/deviceLimits';
import { IMPORT_FILE_FAULTS } from '@/devices/configTransfer';

// The catalogs were first laid out with stand-in texts made from the keys
// ("Heartbeat cycle", "Region 16", "Device sensor", "Bluetooth log description").
// Such a text must not survive into a page or module that is built.

type Tree = { [k: string]: string | Tree };

// Every namespace is checked; a namespace whose texts are still being written
// would be named here until they are filled.
const PENDING_NAMESPACES: readonly string[] = [];

// Keys whose Chinese text is legitimately Latin: names that stay as they are in
// every language. A key is covered when it equals an entry or, for an entry
// ending in "*", starts with the text before the star.
const LATIN: Readonly<Record<string, string>> = {
  'device.device_type.Pm2510': 'product code',
  'ota.v1.label': 'firmware package format name',
  'device.device_type.Dtu*': 'product code',
  'device.device_type.Rtu*': 'product code',
  'device.device_product.*': 'product code',
  'device.device_code.*': 'product code (empty where the model has none)',
  'desktop.serialSendPanel.modbusRtu': 'protocol name',
  'desktop.gatewayAddress.wifi': 'network name',
  'options.region_*': 'LoRaWAN channel plan',
  'options.activate_*': 'LoRaWAN activation mode',
  'options.class_*': 'LoRaWAN device class',
  'options.sf*': 'LoRaWAN spreading factor',
  'fields.lorawan.adr': 'LoRaWAN term',
  'fields.extend.adr': 'LoRaWAN term',
  'fields.extend.channel_activity': 'LoRa term (channel activity detection)',
  'desktop.lorawanParser.phyPayloadLabel': 'LoRaWAN term',
  'desktop.rtu.codegen.what.fport': 'LoRaWAN term (the field name in generator messages)',
  'desktop.privateProtocol.connection.devEui': 'LoRaWAN term',
  'desktop.privateProtocol.config.notAvailable': 'a dash for a value the device did not give',
  'desktop.lorawanParser.mtypes.joinReq': 'LoRaWAN message type',
  'desktop.lorawanParser.mtypes.joinAccept': 'LoRaWAN message type',
  'desktop.lorawanParser.mtypes.unconfirmedUp': 'LoRaWAN message type',
  'desktop.lorawanParser.mtypes.unconfirmedDown': 'LoRaWAN message type',
  'desktop.lorawanParser.mtypes.confirmedUp': 'LoRaWAN message type',
  'desktop.lorawanParser.mtypes.confirmedDown': 'LoRaWAN message type',
  'desktop.lorawanParser.mtypes.rejoinReq': 'LoRaWAN message type',
  'fields.sensor_names.pm25': 'quantity symbol',
  'fields.sensor_values.output_*': 'value with its unit',
  'fields.sensor_values.battery_*': 'value with its unit',
  'units.*': 'unit',
};

function covers(entry: string, key: string): boolean {
  if (entry.endsWith('*')) return key.startsWith(entry.slice(0, -1));
  return key === entry || key.startsWith(`${entry}.`);
}

function flatten(tree: Tree, prefix = '', out = new Map<string, string>()): Map<string, string> {
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.set(key, v);
    else flatten(v, key, out);
  }
  return out;
}

function catalog(code: 'zh' | 'en' | 'cht'): Map<string, string> {
  const flat = flatten(messages[code] as Tree);
  for (const [k, v] of flatten(privateProtocolMessages[code] as Tree)) flat.set(k, v);
  return flat;
}

const spaced = (segment: string) =>
  segment.replace(/([a-z0-9])([A-Z])/g, (_, a: string, b: string) => `${a} ${b.toLowerCase()}`).replace(/_/g, ' ');
const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** The texts that are nothing but the key made readable, the way the stand-ins were made. */
function readableForms(key: string): Set<string> {
  const segments = key.split('.');
  const last = segments[segments.length - 1];
  const parent = segments[segments.length - 2] ?? '';
  const forms = new Set([last, spaced(last), capital(spaced(last))]);
  const desc = /^(.+)_desc$/.exec(last);
  if (desc) forms.add(`${capital(spaced(desc[1]))} description`);
  if (last === 'title') forms.add(capital(spaced(parent)));
  if (last === 'desc') forms.add(`${capital(spaced(parent))} description`);
  const region = /^region_(\d+)$/.exec(last);
  if (region) forms.add(`Region ${region[1]}`);
  return forms;
}

// Han characters plus CJK and full-width punctuation.
const CHINESE = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;

interface Texts {
  zh?: string;
  en?: string;
  cht?: string;
}

const isLatinKey = (key: string) => Object.keys(LATIN).some((entry) => covers(entry, key));

/** What is wrong with one key's texts, or an empty list. */
function faults(key: string, { zh, en, cht }: Texts): string[] {
  const forms = readableForms(key);
  const out: string[] = [];
  // A Chinese text that is the key itself made readable, acronyms ("RS485") included,
  // unless the key is one of the names that stay Latin.
  for (const [code, text] of [['zh', zh], ['cht', cht]] as const) {
    if (text !== undefined && forms.has(text) && (/[a-z]/.test(text) || !isLatinKey(key))) out.push(`${code} is the key made readable`);
  }
  // English texts equal to the readable key are fine ("Send" for common.send)
  // unless nobody translated them.
  if (en !== undefined && forms.has(en) && /[a-z]/.test(en) && (zh === undefined || zh === en)) {
    out.push('en is the key made readable');
  }
  // A Chinese text without a Chinese character is English nobody translated,
  // unless the key is one of the names that stay Latin.
  if (zh !== undefined && !CHINESE.test(zh) && !isLatinKey(key)) out.push('zh holds no Chinese');
  // cht is zh in Traditional characters: it holds Chinese wherever zh does.
  if (cht !== undefined && zh && CHINESE.test(zh) && !CHINESE.test(cht)) out.push('cht holds no Chinese while zh does');
  return out;
}

type Flat = Map<string, string>;

/** Every fault of every checked key of the three catalogs. */
function scan(zh: Flat, en: Flat, cht: Flat): string[] {
  const found: string[] = [];
  for (const key of new Set([...zh.keys(), ...en.keys()])) {
    if (PENDING_NAMESPACES.includes(key.split('.')[0])) continue;
    for (const fault of faults(key, { zh: zh.get(key), en: en.get(key), cht: cht.get(key) })) found.push(`${key}: ${fault}`);
  }
  return found;
}

describe('catalog texts', () => {
  it.each<[string, string, Texts, boolean]>([
    ['stand-in with underscores', 'fields.sensor_params.heartbeat_cycle', { en: 'Heartbeat cycle' }, true],
    ['raw segment', 'fields.sensor_params.heartbeat_cycle', { en: 'heartbeat_cycle' }, true],
    ['en-only real text', 'fields.sensor_params.heartbeat_cycle', { en: 'Heartbeat Cycle' }, false],
    ['region number', 'options.region_16', { zh: 'Region 16', en: 'Region 16', cht: 'Region 16' }, true],
    ['description stand-in', 'options.class_a_desc', { zh: 'Class a description', en: 'x', cht: '甲' }, true],
    ['camelCase stand-in', 'lifecycleStats.fields.activeTimeS', { zh: 'Active time s', en: 'Active time s' }, true],
    ['title from its branch', 'desktop.modules.bluetoothLog.title', { zh: 'Bluetooth log', en: 'Bluetooth log' }, true],
    ['desc from its branch', 'desktop.modules.loraTools.desc', { zh: '工具', en: 'Lora tools description' }, false],
    ['untranslated zh only', 'sensor_calibration.operation', { zh: 'Operation', en: 'Operation', cht: '校準操作' }, true],
    ['English left in zh', 'group.device', { zh: 'Device Info', en: 'Device Info (x)', cht: '設備信息' }, true],
    ['English left in cht', 'group.device', { zh: '设备信息', en: 'Device Info', cht: 'Device Info' }, true],
    ['translated word equal to its key', 'common.send', { zh: '发送', en: 'Send', cht: '發送' }, false],
    ['acronym key left as the zh text', 'serial.RS485', { zh: 'RS485', en: 'RS485', cht: 'RS485' }, true],
    ['acronym kept inside a translated label', 'serial.RS485', { zh: 'RS485 串口', en: 'RS485', cht: 'RS485 串口' }, false],
    ['Latin zh outside the named list', 'common.send', { zh: 'Send', en: 'Send', cht: '發送' }, true],
    ['Latin zh equal to en, not a readable key', 'rtu_config.relay.action_desc', { zh: 'Action', en: 'Action' }, true],
    ['code only the zh catalog has', 'device.device_code.RtuHuz', { zh: 'HUZ', en: '', cht: '' }, false],
    ['full-width punctuation counts', 'config.save_error_field_detail', { zh: '{field}（{reason}）', en: '{field} ({reason})' }, false],
  ])('detector: %s', (_name, key, texts, bad) => {
    expect(faults(key, texts).length > 0).toBe(bad);
  });

  it('no namespace holds a stand-in or untranslated text', () => {
    expect(scan(catalog('zh'), catalog('en'), catalog('cht'))).toEqual([]);
  });

  // A stand-in planted in any namespace is found: the check reaches every one.
  const namespaces = Object.keys(messages.zh).filter((ns) => !PENDING_NAMESPACES.includes(ns));
  it.each(namespaces)('a stand-in planted in %s is found', (ns) => {
    const zh = catalog('zh');
    const en = catalog('en');
    const cht = catalog('cht');
    const key = [...zh.keys()].find((k) => k.startsWith(`${ns}.`));
    expect(key).toBeDefined();
    const stand = capital(spaced(key!.split('.').pop()!));
    for (const flat of [zh, en, cht]) flat.set(key!, stand);
    expect(scan(zh, en, cht)).toContain(`${key}: zh is the key made readable`);
  });

  it('every entry of the Latin list still names a Latin text', () => {
    const zh = catalog('zh');
    const stale = Object.keys(LATIN).filter((entry) => ![...zh.keys()].some((key) => covers(entry, key) && !CHINESE.test(zh.get(key)!)));
    expect(stale).toEqual([]);
  });

  it('the LoRaWAN regions carry their channel-plan names in every language', () => {
    const names: Record<number, string> = { 16: 'AS923-2', 18: 'CN470A', 32: 'AS923-3', 34: 'CN470B', 48: 'AS923-4' };
    for (const code of ['zh', 'en', 'cht'] as const) {
      const flat = catalog(code);
      for (const [region, name] of Object.entries(names)) expect(flat.get(`options.region_${region}`)).toBe(name);
    }
  });

  // The configuration page and its dialogs: every key they name, and every
  // refusal an import or a save can give, has a real text in all three catalogs.
  const configSources = import.meta.glob(['/src/pages/config/**/*.{ts,vue}', '!/src/pages/config/**/*.test.ts'], {
    query: '?raw',
    import: 'default',
    eager: true,
  }) as Record<string, string>;
  const configKeys = new Set<string>([
    ...LIMIT_REASONS.map((r) => `config.limit.${r}`),
    ...IMPORT_FILE_FAULTS.map((f) => `config.import_error.${f}`),
  ]);
  for (const text of Object.values(configSources)) {
    for (const m of text.matchAll(/\b(?:t|te|\$t)\(\s*'([a-zA-Z_]\w*(?:\.\w+)+)'/g)) configKeys.add(m[1]);
  }

  it('the configuration pages name their keys (the scan reaches them)', () => {
    expect(Object.keys(configSources).length).toBeGreaterThan(20);
    expect(configKeys).toContain('config.transfer_import_failed');
  });

  it('every key the configuration pages and their refusals use has a text in zh, en and cht, none a stand-in', () => {
    const zh = catalog('zh');
    const en = catalog('en');
    const cht = catalog('cht');
    const missing = [...configKeys].flatMap((key) =>
      [['zh', zh], ['en', en], ['cht', cht]].filter(([, flat]) => !(flat as Flat).has(key)).map(([code]) => `${key}: no ${code} text`),
    );
    const stand = [...configKeys].flatMap((key) => faults(key, { zh: zh.get(key), en: en.get(key), cht: cht.get(key) }).map((f) => `${key}: ${f}`));
    expect([...missing, ...stand]).toEqual([]);
  });
});
