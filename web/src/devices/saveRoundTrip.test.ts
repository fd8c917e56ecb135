// Edit, collect, build and save against the emulated device, then read it again.
// The expected frames are written out byte by byte here, never produced by the
// encoders under test; the device's own tables decide what a re-read returns.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getByPath } from '../codec/treePath';
import { Command } from '../codec/commands';
import { bytesToHex } from '../protocol/frame';
import { finish, makeOperationEngine } from '../../tests/support/protocol/operationFixture';
import { collectChanges } from './configChanges';
import type { ProtocolParam } from './model/protocolParam';
import { ConfigWorkingCopy, type ChangeRequest } from './workingCopy';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

interface Case {
  name: string;
  profile: string;
  edits: ChangeRequest[];
  frames: string[];
  /** Paths and the values a re-read must give (the form the device keeps). */
  reread: [string, unknown][];
  stored?: (bluetoothRecord: number[]) => void;
}

const cases: Case[] = [
  {
    // The sensor's tree holds no advertising interval or power (a Sht3x is not read for them), so the shared
    // Bluetooth record carries zeros there: the write sends the record the tree holds.
    name: 'sensor: one humidity limit and a Bluetooth name longer than the device keeps',
    profile: 'sht3x',
    edits: [
      { path: 'sensor.humi.up', value: 85 },
      { path: 'bluetooth.name', value: '温度传感器ABCDEFG' },
    ],
    frames: [
      'CE DE FF 29 51 01 42 34 00 00 40 A0 00 00 51 01 42 AA 00 00 42 20 00 00 4A 10 E6 B8 A9 E5 BA A6 E4 BC A0 E6 84 9F E5 99 A8 41 00 00 00 0E EC ED',
    ],
    reread: [
      ['sensor.humi.up', 85],
      ['sensor.data[1].up', 85],
      ['sensor.temp.up', 45],
    ],
    // A Sht3x is not read for its Bluetooth record: the device's copy must hold the name as valid UTF-8.
    stored: (record) => {
      const name = new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(record.slice(1, 1 + record[0])));
      expect(name).toBe('温度传感器A');
    },
  },
  {
    name: 'DTU: a script slot moved to RS232 with a new period, and the second port baud',
    profile: 'dtu',
    edits: [
      { path: 'script[2].port', value: 1 },
      { path: 'script[2].period', value: 120 },
      { path: 'uart.cfg[1].baud', value: 7 },
    ],
    frames: ['CE DE FF 0B 32 02 00 00 78 33 02 01 40 01 07 CA EC ED'],
    reread: [
      ['script[2].port', 1],
      ['script[2].period', 120],
      ['uart.cfg[1].baud', 7],
    ],
  },
  {
    name: 'RTU: a pulse past its field and a timer in part seconds, and a script trigger',
    profile: 'rtu_hek',
    edits: [
      { path: 'relays[1].pulse_ms', value: 70000 },
      { path: 'relays[1].timer_period_ms', value: 1500 },
      { path: 'script_events[2]', value: { enable: true, source_index: 9, change_flags: 6 } },
    ],
    // A lone write of a fixed-length record travels without a length byte.
    frames: ['CE DE B1 01 01 01 00 27 10 00 00 00 00 02 00 03 86 EC ED', 'CE DE 35 02 01 09 00 02 3D EC ED'],
    reread: [
      ['relays[1].pulse_ms', 10000],
      ['relays[1].timer_period_ms', 2000],
      ['script_events[2]', { enable: true, source_index: 9, change_flags: 2 }],
    ],
  },
];

describe('save round trip against the emulated device', () => {
  it.each(cases)('$name', async ({ profile, edits, frames, reread, stored }) => {
    const f = makeOperationEngine(profile);
    await finish(f.engine.read_data());
    const copy = new ConfigWorkingCopy(() => f.engine.protocol_param.info.dev_type);
    copy.merge_engine_update(f.engine.protocol_param);
    for (const edit of edits) copy.applyChange(edit);
    expect(copy.hasPendingChanges()).toBe(true);

    const edited = copy.configForSave() as unknown as ProtocolParam;
    const changes = collectChanges(f.engine.protocol_param, edited);
    const preview = f.engine.build_save_data_commands(changes, edited);
    f.device.requests.length = 0;
    expect(await finish(f.engine.save_data(changes, edited))).toBe(true);
    const sent = f.device.requests.map((frame) => bytesToHex(Array.from(frame)));
    expect(sent).toEqual(frames);
    expect(preview).toEqual(frames);

    stored?.(Array.from(f.device.model.get(Command.Bluetooth) ?? []));
    copy.markSaved();
    await finish(f.engine.read_data());
    for (const [path, value] of reread) expect(getByPath(f.engine.protocol_param, path)).toEqual(value);
    copy.merge_engine_update(f.engine.protocol_param);
    expect(copy.hasPendingChanges()).toBe(false);
  });
});

describe('one source of truth for sensor settings', () => {
  it('the keyed record is what goes out, even when the list entry still holds the old value', async () => {
    const f = makeOperationEngine('sht3x');
    await finish(f.engine.read_data());
    const edited = JSON.parse(JSON.stringify(f.engine.protocol_param)) as ProtocolParam & { sensor: { humi: { up: number } } };
    edited.sensor.humi.up = 85;
    expect(edited.sensor.data[1].up).toBe(80);
    const changes = collectChanges(f.engine.protocol_param, edited);
    f.device.requests.length = 0;
    expect(await finish(f.engine.save_data(changes, edited))).toBe(true);
    expect(f.device.requests.map((frame) => bytesToHex(Array.from(frame)))).toEqual([
      'CE DE FF 14 51 01 42 34 00 00 40 A0 00 00 51 01 42 AA 00 00 42 20 00 00 F7 EC ED',
    ]);
  });
});
