// @vitest-environment jsdom
// Importing a configuration file as an engineer does: the real transfer
// dialog picks a file through the fake IPC, the page merges the chosen groups
// and saves over the serial store to an emulated device. A bad file is refused
// whole, every bad field named by its label in the chosen language, and the
// device receives no frame; a good one is written as the file says.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { Quasar } from 'quasar';
import { defineComponent, h } from 'vue';
import i18n, { setLang, t } from '@/i18n';
import { notify } from '@/ui/notify';
import { useSerialStore } from '@/stores/serial';
import { build_config_export } from '@/devices/configTransfer';
import { Code } from '../../../../emulator/codes';
import { FakeIpc } from '../../../../tests/support/serial/fakeIpc';
import { EmulatorLink } from '../../../../tests/support/serial/emulatorLink';
import { freshPageArea } from '../../../../tests/support/ui/pageHarness';
import { createSerialConfigPage, type SerialSessionPort } from '../serialConfigPage';
import ConfigTransferDialog from './ConfigTransferDialog.vue';

vi.mock('@/ui/notify', async () => (await import('../../../../tests/support/ui/pageHarness')).notifyModule());

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const MODBUS = [0x01, 0x03, 0x00, 0x00, 0x00, 0x0a, 0xc5, 0xcd];
const AT = [...new TextEncoder().encode('AT+CGSN\r\n')];
const FILE = '/home/engineer/site-7.json';

let wrapper: VueWrapper | null = null;

type Tree = Record<string, any>;

/** A device read into the page, its own export as the file to edit, and the dialog over the page. */
async function openPage(profile: string) {
  const ipc = new FakeIpc().install();
  const link = new EmulatorLink(ipc, profile);
  if (profile === 'dtu') {
    link.device.model.set(Code.ItermScript, 1, [MODBUS.length + 1, 1, ...MODBUS]);
    link.device.model.set(Code.ItermScript, 2, [AT.length + 1, 2, ...AT]);
  }
  const serial = useSerialStore();
  serial.serialCfg.port = '/dev/pts/7';
  serial.connectSerial(null);
  await advance(0);
  const page = createSerialConfigPage({
    serial: serial as unknown as SerialSessionPort,
    t: (key, params) => t(key, params ?? {}),
    notify,
    storage: window.sessionStorage,
    isClassic: () => false,
    goHome: async () => undefined,
    onRoute: () => true,
    isCancelled: () => false,
    logger: { warn: vi.fn(), error: vi.fn() },
  });
  const read = page.read({ silent: true });
  await advance(15_000);
  await read;
  link.device.requests.length = 0;
  const exported = build_config_export(page.config.value, page.deviceType.value, page.configOld.value) as Tree;
  return { ipc, link, page, exported };
}

/** Picks `text` as the file in the dialog, takes every group over and applies. */
async function importThroughDialog(ctx: Awaited<ReturnType<typeof openPage>>, text: string, size = new TextEncoder().encode(text).length) {
  const { ipc, page } = ctx;
  const reads: unknown[] = [];
  ipc.answer('plugin:dialog|open', FILE);
  ipc.answer('plugin:fs|stat', { isFile: true, size });
  ipc.handle('plugin:fs|read_text_file', (args) => {
    reads.push(args);
    return [...new TextEncoder().encode(text)];
  });
  const imported: Promise<void>[] = [];
  wrapper = mount(
    defineComponent({
      setup: () => () =>
        h(ConfigTransferDialog, {
          modelValue: true,
          config: page.config.value,
          configOld: page.configOld.value,
          deviceType: page.deviceType.value,
          refusal: page.importRefusal.value,
          onImported: (partial: Record<string, unknown>) => imported.push(page.importConfig(partial)),
        }),
    }),
    { global: { plugins: [Quasar, i18n] }, attachTo: document.getElementById('app-area')! },
  );
  await advance(0);
  document.querySelector<HTMLElement>('[data-testid="config-transfer-import"]')!.click();
  await advance(50);
  for (const box of document.querySelectorAll<HTMLInputElement>('[data-testid^="config-transfer-group-"] input')) {
    if (!box.disabled && !box.checked) box.click();
  }
  await advance(0);
  document.querySelector<HTMLElement>('[data-testid="config-transfer-apply"]')?.click();
  await advance(0);
  for (const p of imported) {
    const done = p.then(() => undefined);
    await advance(20_000);
    await done;
  }
  return { reads };
}

/** Frames that change something on the device: anything but plain reads and batches of reads. */
const writeFrames = (link: EmulatorLink) =>
  link.device.received().filter((r) => {
    if (r.cmd === Code.WakeOrGetConfig) return false;
    if (r.cmd !== Code.Batch) return true;
    for (let i = 1; i < r.data.length; i += 3) if (r.data[i] !== Code.WakeOrGetConfig) return true;
    return false;
  });

/** What the dialog tells the engineer about a refused import, one line per bad field; it stays open on it. */
function refusal(): string {
  return document.querySelector('[data-testid="config-transfer-refusal-text"]')?.textContent ?? '';
}

interface ImportCase {
  name: string;
  profile: string;
  /** The file's text made from the device's own export. */
  file: (exported: Tree) => string;
  /** Texts that must name the refusal, in Chinese and in English; none for an accepted file. */
  zh?: RegExp[];
  en?: RegExp[];
  /** For an accepted file: the payload the device holds afterwards in [slot, bytes]. */
  written?: [number, number[]];
}

const edit = (exported: Tree, change: (config: Tree) => void) => {
  const copy = JSON.parse(JSON.stringify(exported)) as Tree;
  change(copy.config);
  return JSON.stringify(copy);
};

const cases: ImportCase[] = [
  {
    name: 'bad hex',
    profile: 'dtu',
    file: (x) => edit(x, (c) => (c.script[1].hex = 'zz-not-hex')),
    zh: [/脚本 1：含有非十六进制字符/],
    en: [/Script 1: contains characters that are not hexadecimal/],
  },
  {
    name: 'empty hex with a text longer than the slot',
    profile: 'dtu',
    file: (x) => edit(x, (c) => Object.assign(c.script[3], { hex: '', script: 'A'.repeat(60) })),
    zh: [/脚本 3：60 字节，超过设备可保存的 40 字节/],
    en: [/Script 3: 60 bytes, more than the 40 bytes/],
  },
  {
    name: 'text-only edit',
    profile: 'dtu',
    file: (x) => edit(x, (c) => (c.script[2].script = 'AT+CSQ\r\n')),
    zh: [/脚本 2.*文本与 HEX 内容不一致/],
    en: [/Script 2.*the text and the HEX bytes differ/],
  },
  {
    name: 'over-long hex',
    profile: 'dtu',
    file: (x) => edit(x, (c) => Object.assign(c.script[4], { hex: 'ab'.repeat(41), script: '' })),
    zh: [/脚本 4：41 字节/],
    en: [/Script 4: 41 bytes/],
  },
  {
    // The text is made from the bytes when the file gives none; a long run must be refused by its length, not by a crash.
    name: 'over-long printable hex without a text',
    profile: 'dtu',
    file: (x) =>
      edit(x, (c) => {
        c.script[4].hex = '41'.repeat(450_000);
        delete c.script[4].script;
      }),
    zh: [/脚本 4：450000 字节/],
    en: [/Script 4: 450000 bytes/],
  },
  {
    name: 'wrong types, every one named',
    profile: 'sht3x',
    file: (x) =>
      edit(x, (c) => {
        c.sensor.temp.k = 'abc';
        c.sensor.send_period = '900';
        c.lorawan.dev_eui = '01020304';
      }),
    zh: [/温度 · 斜率 K：abc 不是数字/, /900 不是数字/, /16 位十六进制字符，现为 8 位/],
    en: [/Slope K: abc is not a number/, /900 is not a number/, /must be 16 hexadecimal characters, has 8/],
  },
  {
    name: 'a fraction in a whole-number field',
    profile: 'sht3x',
    file: (x) => edit(x, (c) => (c.sensor.send_period = 1234.7)),
    zh: [/上报周期：1234\.7 不是整数/],
    en: [/Send Period: 1234\.7 is not a whole number/],
  },
  {
    name: 'a channel start above the end',
    profile: 'sht3x',
    file: (x) => edit(x, (c) => (c.lorawan.channel.start = 30)),
    zh: [/起始信道：30 大于结束信道（7）/],
    en: [/Start Channel: 30 is above End Channel \(7\)/],
  },
  {
    name: 'a key given twice',
    profile: 'sht3x',
    file: (x) => JSON.stringify(x).replace('"sf":', '"sf":9,"sf":'),
    zh: [/扩频因子：在文件中出现了不止一次（config\.lorawan\.sf）/],
    en: [/Spreading Factor: given more than once in the file \(config\.lorawan\.sf\)/],
  },
  {
    name: 'an odd number of script hex digits',
    profile: 'dtu',
    file: (x) => edit(x, (c) => Object.assign(c.script[2], { hex: '0102030', script: '' })),
    zh: [/脚本 2：HEX 须为完整字节（偶数个十六进制字符），最多 40 字节，现为 7 位/],
    en: [/Script 2: the HEX must be whole bytes \(an even number of hexadecimal digits\), at most 40 bytes; has 7 digits/],
  },
  {
    name: 'broken JSON',
    profile: 'sht3x',
    file: (x) => JSON.stringify(x).slice(0, -5),
    zh: [/配置文件不是 JSON 格式/],
    en: [/The configuration file is not JSON/],
  },
  {
    name: 'empty hex with an AT text takes the text',
    profile: 'dtu',
    file: (x) => edit(x, (c) => Object.assign(c.script[2], { hex: '', script: 'AT+CSQ\r\n' })),
    written: [2, [...new TextEncoder().encode('AT+CSQ\r\n')]],
  },
  {
    name: 'hex and text changed together',
    profile: 'dtu',
    file: (x) => edit(x, (c) => Object.assign(c.script[1], { hex: '01030001000AD40D', script: '' })),
    written: [1, [0x01, 0x03, 0x00, 0x01, 0x00, 0x0a, 0xd4, 0x0d]],
  },
];

freshPageArea(notify);
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
});

describe('configuration import', () => {
  it.each(cases.flatMap((c) => (['zh', 'en'] as const).map((lang) => [c.name, lang, c] as const)))(
    '%s (%s)',
    async (_name, lang, c) => {
      setLang(lang);
      const ctx = await openPage(c.profile);
      await importThroughDialog(ctx, c.file(ctx.exported));
      if (c.written) {
        expect(refusal()).toBe('');
        const [slot, bytes] = c.written;
        expect(ctx.link.device.model.get(Code.ItermScript, slot)).toEqual([bytes.length + 1, slot, ...bytes]);
        // The changed slot's payload is the only script written.
        expect(writeFrames(ctx.link).filter((r) => r.cmd === Code.ItermScript).map((r) => r.data[1])).toEqual([slot]);
        expect(ctx.page.hasPendingChanges.value).toBe(false);
        return;
      }
      const text = refusal();
      for (const named of c[lang]!) expect(text).toMatch(named);
      // A repeated key is named by its field and by where it stands in the file.
      expect(text.replace(/（config\.[\w.]+）|\(config\.[\w.]+\)/g, '')).not.toMatch(/sensor\.|script\[|lorawan\.|invalid value|config file/);
      // The dialog stays open on the refusal, to choose another file.
      expect(document.querySelector('[data-testid="config-transfer-dialog"]')).not.toBeNull();
      expect(writeFrames(ctx.link)).toEqual([]);
      // Nothing of the file reached the page: no edit waits to be saved.
      expect(ctx.page.hasPendingChanges.value).toBe(false);
    },
    30_000,
  );

  it.each(['zh', 'en'] as const)('a 40 MB file is refused from its size without being read (%s)', async (lang) => {
    setLang(lang);
    const ctx = await openPage('sht3x');
    const { reads } = await importThroughDialog(ctx, '{}', 40 * 1024 * 1024);
    expect(reads).toEqual([]);
    expect(refusal()).toMatch(lang === 'zh' ? /配置文件过大（最大 1024 KB），未读取/ : /The configuration file is too large \(at most 1024 KB\)/);
    expect(document.querySelector('[data-testid="config-transfer-apply"]')).toBeNull();
    expect(writeFrames(ctx.link)).toEqual([]);
  });
});
