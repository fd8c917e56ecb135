import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { collectChanges } from '../devices/configChanges';
import { configFieldMeta, deviceInfoFieldMeta, type FieldEntry } from '../devices/fieldCatalog';
import { ProtocolParam } from '../devices/model/protocolParam';
import { logger } from '../logger';
import { finish, makeOperationEngine } from '../../tests/support/protocol/operationFixture';
import { read } from '../../tests/support/protocol/engineFixture';
import { Command } from '../codec/commands';
import { build_frame, bytesToHex } from './frame';
import { frameHex, isSecretCommand, payloadHex } from './redaction';
import { fanOutSessionLogger, type FrameLogStore } from './session';

// What the shell's log service would write to the daily file.
const logFile = vi.hoisted(() => [] as string[]);
vi.mock(import('../platform/ipc'), async (original) => ({
  ...(await original()),
  ipcInvoke: async <T,>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    if (cmd === 'plugin:log|log') logFile.push(String(args.message));
    return undefined as T;
  },
}));

const bytes = (hex: string) => hex.split(' ').map((b) => Number.parseInt(b, 16));
const APP_KEY = bytes('5A C3 9E 71 04 BD 28 F6 93 1C E7 4A 6D B2 0F 85');
const APPS_KEY = bytes('A7 3E D1 58 9B 62 FC 05 4E 87 13 CA 7D 26 E9 B0');
const NWS_KEY = bytes('6F 14 AB D8 32 E5 09 C7 7A 5D 91 2C F3 48 BE 16');
const MC_APPS_KEY = bytes('D4 8B 17 6E A2 39 F0 5C C1 73 2E 9F 04 B8 65 DA');
const MC_NWS_KEY = bytes('3B E2 79 10 CD 46 8F A5 1E 97 5B F8 24 D3 6A 01');
const NEW_APP_KEY = bytes('C9 07 5E B4 81 3A D6 6C 2F 98 E0 17 AB 54 F2 3D');
const KEYS = [APP_KEY, APPS_KEY, NWS_KEY, MC_APPS_KEY, MC_NWS_KEY, NEW_APP_KEY];
const lowerHex = (key: number[]) => bytesToHex(key).replace(/ /g, '').toLowerCase();

/** Any six consecutive key bytes, in upper and lower case, with and without spaces. */
function keyTraces(): string[] {
  const traces: string[] = [];
  for (const key of KEYS) {
    for (let at = 0; at + 6 <= key.length; at++) {
      const spaced = bytesToHex(key.slice(at, at + 6));
      const compact = spaced.replace(/ /g, '');
      traces.push(spaced, spaced.toLowerCase(), compact, compact.toLowerCase());
    }
  }
  return traces;
}

function leaks(texts: readonly string[]): string[] {
  const traces = keyTraces();
  return texts.filter((text) => traces.some((trace) => text.includes(trace)));
}

/** An engine on an emulated device holding the keys, logging as a session does. */
function keyedEngine() {
  const panel: string[] = [];
  const store: FrameLogStore = {
    info: (text) => void panel.push(text),
    warn: (text) => void panel.push(text),
    error: (text) => void panel.push(text),
    rx: (text, hex, label) => void panel.push(`${text} ${hex} ${label ?? ''}`),
    tx: (text, hex, label) => void panel.push(`${text} ${hex} ${label ?? ''}`),
  };
  const f = makeOperationEngine('sht3x', { logger: fanOutSessionLogger(logger, store) });
  f.device.model.set(Command.AppKey, 0, APP_KEY);
  f.device.model.set(Command.AppsKey, 0, APPS_KEY);
  f.device.model.set(Command.NwsKey, 0, NWS_KEY);
  f.device.model.set(Command.MulticastCfg, 0, [2, 9, 1, 0x01, 0x02, 0x03, 0x04, ...MC_APPS_KEY, ...MC_NWS_KEY]);
  /** Every text any log received: the file, the log panel, and the engine's own records. */
  const everything = () => [...logFile, ...panel, ...f.lines.map((l) => l.text)];
  return { ...f, everything };
}

beforeEach(() => {
  vi.useFakeTimers();
  logFile.length = 0;
});
afterEach(() => vi.useRealTimers());

describe('key material in the log', () => {
  it('stays out of every record of a full read, a key write and the start-up', async () => {
    const f = keyedEngine();
    expect(await finish(f.engine.read_data())).toBe(true);
    // The read really carried the keys: the model holds them.
    const lorawan = f.engine.protocol_param.lorawan;
    expect([lorawan.app_key, lorawan.app_s_key, lorawan.nw_s_key]).toEqual([APP_KEY, APPS_KEY, NWS_KEY].map(lowerHex));
    expect([lorawan.multicast.appskey, lorawan.multicast.nwskey]).toEqual([MC_APPS_KEY, MC_NWS_KEY].map(lowerHex));

    const edited = new ProtocolParam(JSON.parse(JSON.stringify(f.engine.protocol_param)));
    edited.lorawan.app_key = lowerHex(NEW_APP_KEY);
    edited.lorawan.adr = !edited.lorawan.adr;
    expect(await finish(f.engine.save_data(collectChanges(f.engine.protocol_param, edited), edited))).toBe(true);
    expect(f.device.model.get(Command.AppKey)).toEqual(NEW_APP_KEY);
    await finish(f.engine.run_post_read_startup_sequence());
    f.engine.terminate();

    expect(logFile.length).toBeGreaterThan(20);
    expect(leaks(f.everything())).toEqual([]);
    // The lines themselves stay; only the key bytes are withheld.
    expect(logFile).toEqual(
      expect.arrayContaining([
        '  - 应用密钥: 0x13 (Data: <redacted 16 bytes>)',
        '  - 应用会话密钥: 0x14 (Data: <redacted 16 bytes>)',
        '  - 网络会话密钥: 0x15 (Data: <redacted 16 bytes>)',
        '  - 组播配置: 0x61 (Data: <redacted 39 bytes>)',
        '  - 设备EUI: 0x11 (Data: 01 02 03 04 05 06 0A 0B)',
      ]),
    );
    // A write batch with a key item is withheld whole; a batch of reads is not.
    const tx = f.lines.filter((l) => l.level === 'tx').map((l) => l.text);
    expect(tx.some((t) => /CE DE FF <redacted \d+ bytes> EC ED$/.test(t))).toBe(true);
    expect(tx.some((t) => t.endsWith('CE DE FF 0C 02 10 00 02 11 00 02 12 00 02 13 00 F3 EC ED'))).toBe(true);
  });

  it('stays out of late, mismatched, misindexed and corrupt frames that carry a key', async () => {
    const f = keyedEngine();
    // A read of the application key: the device's first answer is corrupt, the retry good.
    f.device.faults.corruptNext();
    f.queueItems([read(Command.AppKey)], { timeout_ms: 300 });
    expect(await f.run()).toBe(true);

    f.device.faults.silence();
    f.queueItems([read(Command.Sf)], { max_retries: 0, timeout_ms: 1000 });
    const sfRead = f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(100);
    f.transport.inject(build_frame(Command.AppKey, APP_KEY)); // late: answers the earlier key read
    f.transport.inject(build_frame(Command.AppsKey, APPS_KEY)); // answers nothing asked
    await vi.runAllTimersAsync();
    expect(await sfRead).toBe(false);

    // A key write waits for an echo of another index; a key frame of the wrong index and an unasked one arrive.
    f.engine.push_command({
      buff: build_frame(Command.AppKey, NEW_APP_KEY),
      sent_command: [Command.AppKey],
      description: ['应用密钥'],
      reply_matcher: { kind: 'rtu-single-index', cmd: Command.AppKey, index: 0xee },
      max_retries: 0,
      timeout_ms: 1000,
    });
    const write = f.engine.process_queue();
    await vi.advanceTimersByTimeAsync(100);
    f.transport.inject(build_frame(Command.AppKey, APP_KEY));
    f.transport.inject(build_frame(Command.NwsKey, NWS_KEY));
    await vi.runAllTimersAsync();
    expect(await write).toBe(false);
    f.engine.terminate();

    expect(leaks(f.everything())).toEqual([]);
    const key = 'CE DE 13 <redacted 17 bytes> EC ED';
    const starts = (prefix: string) => logFile.filter((t) => t.startsWith(prefix));
    expect(starts('Checksum failed.')).toEqual([expect.stringMatching(/Frame: \[CE DE 13 <redacted 17 bytes> EC ED\]$/)]);
    expect(starts('[延迟指令] RX=应用密钥(0x13)')).toEqual([expect.stringContaining(`RX=[${key}]`)]);
    expect(starts('[延迟索引回复] RX=应用密钥(0x13)')).toEqual([expect.stringContaining('DATA=[<redacted 16 bytes>]')]);
    const mismatches = starts('[协议不匹配]');
    expect(mismatches).toHaveLength(2);
    expect(mismatches[0]).toMatch(/^\[协议不匹配\] RX=应用会话密钥\(0x14\) .* RX=\[CE DE 14 <redacted 17 bytes> EC ED\] DATA=\[<redacted 16 bytes>\]$/);
    expect(mismatches[1]).toContain(`TX=[${key}] RX=[CE DE 15 <redacted 17 bytes> EC ED] DATA=[<redacted 16 bytes>]`);
  });
});

describe('frame and payload texts', () => {
  const batch = (items: number[]) => build_frame(Command.Batch, [items.length, ...items]);
  it.each([
    ['a frame without a key, as it is', build_frame(Command.Sf, [3]), 'CE DE 1C 03 1F EC ED'],
    ['a key reply, its data and check withheld', build_frame(Command.AppKey, APP_KEY), 'CE DE 13 <redacted 17 bytes> EC ED'],
    ['a batch of key reads, as it is', batch([0x02, 0x13, 0x00, 0x02, 0x14, 0x00]), 'CE DE FF 06 02 13 00 02 14 00 FE EC ED'],
    ['a batch with a key among other items, whole', batch([0x1c, 0x03, 0x15, ...NWS_KEY]), 'CE DE FF <redacted 21 bytes> EC ED'],
    ['a batch that does not walk to its end, whole', batch([0x1c, 0x03, 0xee, 0x01]), 'CE DE FF <redacted 6 bytes> EC ED'],
  ])('%s', (_name, frame, expected) => {
    expect(frameHex(frame)).toBe(expected);
  });

  it('treats the command of every key or password field of the catalogue as secret', () => {
    const secretFields: [string, number][] = [];
    const walk = (node: unknown) => {
      if (!node || typeof node !== 'object') return;
      const entry = node as FieldEntry;
      if (typeof entry.dataPath === 'string' && entry.instruction && /key|pass|pwd|secret|(^|[._])pin($|[._])/i.test(entry.dataPath)) {
        secretFields.push([entry.dataPath, entry.instruction]);
      }
      Object.values(node).forEach(walk);
    };
    walk([configFieldMeta, deviceInfoFieldMeta]);
    expect(secretFields.map(([path]) => path)).toEqual(
      expect.arrayContaining(['lorawan.app_key', 'lorawan.app_s_key', 'lorawan.nw_s_key', 'lorawan.multicast.appskey']),
    );
    expect(secretFields.filter(([, code]) => !isSecretCommand(code))).toEqual([]);
  });

  it('withholds the payload of the key and multicast commands only', () => {
    expect(payloadHex(Command.AppEui, [1, 2])).toBe('01 02');
    for (const code of [Command.AppKey, Command.AppsKey, Command.NwsKey, Command.MulticastCfg]) {
      expect(payloadHex(code, [1, 2, 3])).toBe('<redacted 3 bytes>');
    }
  });
});
