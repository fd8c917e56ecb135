import { describe, expect, it } from 'vitest';
import { Command } from '../codec/commands';
import { normalize_model_for_type, normalize_rtu_config } from '../protocol/handlers';
import { checkChangedIdentifiers, collectChanges, type ChangeCatalogues, type ConfigChange } from './configChanges';
import { DtuRoundCapabilities, ProtocolParam } from './model/protocolParam';

type Model = ProtocolParam & Record<string, unknown>;

/** A model of a device type as a full read leaves it. */
function model(type: number, protocol = '7'): Model {
  const m = new ProtocolParam() as Model;
  m.info.dev_type = type;
  m.info.version.protocol = protocol;
  normalize_model_for_type(m);
  if ([19, 20, 21, 22, 25, 26].includes(type)) normalize_rtu_config(m);
  m.sensor.temp = { up: 45, down: 5, vtp: 0.5, k: 1, b: 0, value: 25 };
  m.sensor.humi = { up: 80, down: 40, vtp: 0.5, k: 1, b: 0, value: 60 };
  return m;
}

const usableDtuRound = (m: Model) => {
  m.dtu_round_capabilities = new DtuRoundCapabilities({ version: 3, header_len: 4 });
  m.dtu_round = { mode: 1, period_s: 60, revision: 5, tasks: [{ id: 1, count: 4 }], fields: [{ task_id: 1, count: 2 }] } as never;
};

const noScriptEntries: ChangeCatalogues = {
  deviceInfo: {},
  config: { lora: { _group: { label: 'x' }, sf: { instruction: Command.Sf, dataPath: 'lorawan.sf', label: 'sf' } } },
};

const typeKeyed: ChangeCatalogues = {
  deviceInfo: {},
  config: {
    plain: { instruction: Command.Adr, dataPath: 'lorawan.adr', label: 'adr' },
    16: { baud: { instruction: Command.Baud, dataPath: 'uart.cfg[0].baud', label: 'dtu-baud' } },
    1: { sf: { instruction: Command.Sf, dataPath: 'lorawan.sf', label: 'sensor-sf' } },
    0: { class: { instruction: Command.Class, dataPath: 'lorawan.class_mode', label: 'idle-class' } },
  },
};

const change = (instr: number, index: number, ...labels: string[]): ConfigChange =>
  labels.length > 0 ? { instr, index, labels } : { instr, index };

type Case = [name: string, type: number, edit: (m: Model) => void, expected: ConfigChange[], options?: { protocol?: string; catalogues?: ChangeCatalogues; current?: (m: Model) => void }];

const cases: Case[] = [
  ['identical models', 16, () => {}, []],
  ['a field no catalogue describes', 1, (m) => (m.any_buffer = [1, 2]), []],
  ['a LoRaWAN field', 1, (m) => (m.lorawan.class_mode = 2), [change(Command.Class, 0, 'fields.lorawan.class_mode')]],
  [
    'two fields of one instruction',
    1,
    (m) => {
      m.lorawan.channel.start = 1;
      m.lorawan.channel.end = 3;
    },
    [change(Command.Channel, 0, 'fields.lorawan.channel.start', 'fields.lorawan.channel.end')],
  ],
  ['the region, from the overview', 1, (m) => (m.info.region = 2), [change(Command.Region, 0, 'fields.info.region')]],
  ['a number against the same digits as text', 1, (m) => ((m.lorawan as unknown as Record<string, unknown>).sf = '0'), [change(Command.Sf, 0, 'fields.lorawan.sf')]],
  ['the multicast delay on protocol 5', 1, (m) => (m.lorawan.multicast.tx_schedule.delay_ms = 500), [], { protocol: '5.2' }],
  [
    'the multicast delay on protocol 6',
    1,
    (m) => (m.lorawan.multicast.tx_schedule.delay_ms = 500),
    [change(Command.MulticastTxSchedule, 0, 'fields.extend.multicast.tx_delay_ms')],
    { protocol: '6.0.1' },
  ],
  ['the second port of a DtuNoj', 23, (m) => (m.uart.cfg[1].baud = 4), []],
  ['the first port of a DtuNoj', 23, (m) => (m.uart.cfg[0].baud = 4), [change(Command.Baud, 0, 'fields.uart.baud')]],
  ['the second port of a DTU', 16, (m) => (m.uart.cfg[1].baud = 4), [change(Command.Baud, 1, 'fields.uart.baud')]],
  ['script slot 10 of a DtuNoj', 23, (m) => (m.script[10] = { script: '', hex: '41', is_open: true, period: 60, port: 0 }), []],
  ['script slot 9 of a DtuNud', 24, (m) => (m.script[9] = { script: '', hex: '41', is_open: false, period: 0, port: 0 }), []],
  ['script slot 8 of a DtuNud', 24, (m) => (m.script[8].hex = '41'), [change(Command.ItermScript, 8, 'fields.script.script')]],
  ['one humidity threshold', 1, (m) => ((m.sensor.humi as { up: number }).up = 90), [change(Command.UpDown, 0), change(Command.UpDown, 1)]],
  ['one slope', 1, (m) => ((m.sensor.temp as { k: number }).k = 2), [change(Command.Liner, 0), change(Command.Liner, 1)]],
  ['a quantity the type does not have', 4, (m) => ((m.sensor.humi as { up: number }).up = 90), []],
  ['relay 3 of an RtuHaq', 19, (m) => (m.relays[3].pulse_ms = 900), []],
  ['rule 2 of relay 1 of an RtuHaq', 19, (m) => (m.relays[1].rules[2].enable = true), [change(Command.RtuRelayLinkage, 6)]],
  ['relay flags 0 against absent', 20, (m) => ((m.relays[0] as unknown as Record<string, unknown>).change_flags = 0), [], { current: (m) => delete (m.relays[0] as unknown as Record<string, unknown>).change_flags }],
  [
    'analog-source rule flags 0 against absent',
    20,
    (m) => (m.relays[0].rules[1] = { enable: true, source_index: 2, action: 1, change_flags: 0 }),
    [],
    { current: (m) => (m.relays[0].rules[1] = { enable: true, source_index: 2, action: 1 } as never) },
  ],
  ['an analog monitor mode of 9 against 1', 20, (m) => (m.analogs[1].monitor_mode = 9), [], { current: (m) => (m.analogs[1].monitor_mode = 1) }],
  [
    'the RTU heartbeat, an input and an analog slot the profile lacks',
    19,
    (m) => {
      m.heartbeat_interval = 120;
      m.inputs[1].monitor_mode = 1;
      m.analogs[1].hysteresis = 10;
    },
    [change(Command.RtuBase, 0, 'rtu_config.heartbeat_interval'), change(Command.RtuInput, 1)],
  ],
  ['RTU script slot 0 without a catalogue entry', 20, (m) => (m.script[0].period = 30), [], { catalogues: noScriptEntries }],
  ['RTU script slot 1 payload', 20, (m) => (m.script[1].hex = '0103'), [change(Command.ItermScript, 1)], { catalogues: noScriptEntries }],
  [
    'RTU script event of slot 2',
    20,
    (m) => (m.script_events[2] = { enable: true, source_index: 8, change_flags: 1 }),
    [change(Command.ItermRemoteInoutput, 2)],
    { catalogues: noScriptEntries },
  ],
  ['a DTU plan differing only in revision', 16, (m) => (m.dtu_round.revision = 9), [], { protocol: '7', current: usableDtuRound }],
  [
    'a changed DTU plan',
    16,
    (m) => (m.dtu_round.period_s = 120),
    [change(Command.DtuRoundControl, 0, 'dtuRound.title')],
    { protocol: '7', current: usableDtuRound },
  ],
  ['a changed DTU plan without confirmed capabilities', 16, (m) => (m.dtu_round.period_s = 120), [], { protocol: '7' }],
  ['a device-type key of another type', 16, (m) => (m.lorawan.sf = 9), [], { catalogues: typeKeyed }],
  [
    'device-type keys come first',
    1,
    (m) => {
      m.lorawan.sf = 9;
      m.lorawan.adr = true;
    },
    [change(Command.Sf, 0, 'sensor-sf'), change(Command.Adr, 0, 'adr')],
    { catalogues: typeKeyed },
  ],
  ['the idle type enters its own key', 0, (m) => (m.lorawan.class_mode = 2), [change(Command.Class, 0, 'idle-class')], { catalogues: typeKeyed }],
];

describe('collectChanges', () => {
  it.each(cases)('%s', (_name, type, edit, expected, options = {}) => {
    const current = model(type, options.protocol);
    options.current?.(current);
    const edited = JSON.parse(JSON.stringify(current)) as Model;
    if (options.current) {
      // The edit starts from the device's model but keeps its own plan where it had one.
      edited.dtu_round = JSON.parse(JSON.stringify(current.dtu_round));
    }
    edit(edited);
    expect(collectChanges(current, edited, options.catalogues)).toEqual(expected);
  });

  it('keeps an entry at its first discovery when the RTU rule finds it again', () => {
    const current = model(20);
    const edited = JSON.parse(JSON.stringify(current)) as Model;
    edited.relays[0].pulse_ms = 2000;
    edited.script[1].is_open = true;
    const slotSwitch: ChangeCatalogues = {
      deviceInfo: {},
      config: { s: { is_open: { instruction: Command.ItermSwitch, dataPath: 'script[1].is_open', label: 'fields.script.is_open' } } },
    };
    expect(collectChanges(current, edited, slotSwitch)).toEqual([
      change(Command.ItermSwitch, 1, 'fields.script.is_open'),
      change(Command.RtuRelayGeneral, 0),
    ]);
  });

  it('takes the type from the edited model, else from the current one', () => {
    const current = model(23);
    const edited = JSON.parse(JSON.stringify(current)) as Model;
    delete (edited.info as unknown as Record<string, unknown>).dev_type;
    edited.uart.cfg[1].baud = 4;
    expect(collectChanges(current, edited)).toEqual([]);
    expect(collectChanges(null, { lorawan: { adr: true } })).toEqual([change(Command.Adr, 0, 'fields.extend.adr')]);
  });
});

describe('collectChanges over the field catalogue', () => {
  const combined = (m: Model) => {
    m.info.version.protocol = '7';
    m.dtu_round_capabilities = new DtuRoundCapabilities({ version: 3, header_len: 4 });
    m.dtu_round.mode = 1;
  };
  it.each<[string, number, (m: Model) => void, ConfigChange[], ((m: Model) => void)?]>([
    ['the heartbeat slot in combined collection', 16, (m) => (m.script[0].period = 30), [change(Command.ItermPeriod, 0, 'fields.script.heartbeat_period')], combined],
    ['a period saved as 60 and edited as "60"', 1, (m) => ((m.sensor as Record<string, unknown>).send_period = '60'), [change(Command.Period, 0, 'fields.sensor.send_period')], (m) => (m.sensor.send_period = 60)],
    ['rule 3 of relay 2 of an RtuHek', 20, (m) => (m.relays[2].rules[3].enable = true), [change(Command.RtuRelayLinkage, 11)]],
    ['rule 3 of relay 2 of an RtuHaq', 19, (m) => (m.relays[2].rules[3].enable = true), []],
    ['script event 4 of an RtuHaq', 19, (m) => (m.script_events[4].enable = true), [change(Command.ItermRemoteInoutput, 4)]],
    ['a timer period the device keeps as the same seconds', 20, (m) => (m.relays[0].timer_period_ms = 1200), []],
    ['a pulse past the editor range against its clamp', 20, (m) => (m.relays[0].pulse_ms = 70000), [], (m) => (m.relays[0].pulse_ms = 10000)],
    ['the debug switch of a DtuLow', 18, (m) => (m.info.debug.state0 = true), [change(Command.Debug, 0, 'serial.debug_RS485_1')]],
    ['region from the card and the AS923 select', 1, (m) => (m.info.region = 16), [change(Command.Region, 0, 'fields.info.region')]],
    ['the Bluetooth fields share one write', 9, (m) => { m.bluetooth.name = 'x'; m.bluetooth.power = 8; }, [change(Command.Bluetooth, 0, 'fields.bluetooth.name', 'fields.bluetooth.power')]],
    ['the buzzer of a water-leak sensor', 12, (m) => (m.device_config.slots = [1]), [change(0xa1, 0, 'fields.sensor.water_leak_beep_enabled')]],
    ['a plan whose fields are only cut differently', 16, (m) => (m.dtu_round.fields = [{ task_id: 1, count: 1 }, { task_id: 1, offset: 1, count: 1 }] as never), [], (m) => { usableDtuRound(m); m.dtu_round.tasks = [{ id: 1, count: 4 }] as never; }],
  ])('%s', (_n, type, edit, expected, prepare) => {
    const current = model(type, '7');
    prepare?.(current);
    const edited = JSON.parse(JSON.stringify(current)) as Model;
    edit(edited);
    expect(collectChanges(current, edited)).toEqual(expected);
  });
});

describe('changed identifiers and keys', () => {
  it.each([
    ['a key of the right length, any case and blanks', 'lorawan.app_key', '00112233 44556677 8899AABB CCDDEEFF', null],
    ['a short key', 'lorawan.app_key', '0011', 'lorawan.app_key'],
    ['an odd EUI', 'lorawan.dev_eui', '001122334455667', 'lorawan.dev_eui'],
    ['a non-hex address', 'lorawan.dev_addr', '0011zz33', 'lorawan.dev_addr'],
    ['an emptied multicast key', 'lorawan.multicast.nwskey', '', 'lorawan.multicast.nwskey'],
  ])('%s', (_n, path, value, refused) => {
    const current = model(1);
    current.lorawan.multicast.nwskey = '00'.repeat(16);
    const edited = JSON.parse(JSON.stringify(current)) as Model;
    const [group, ...rest] = path.split('.');
    let node = (edited as unknown as Record<string, Record<string, unknown>>)[group];
    for (const key of rest.slice(0, -1)) node = node[key] as Record<string, unknown>;
    node[rest[rest.length - 1]] = value;
    const run = () => checkChangedIdentifiers(current, edited);
    if (refused) expect(run).toThrow(expect.objectContaining({ path: refused }));
    else expect(run).not.toThrow();
    expect(() => collectChanges(current, edited)).not.toThrow();
  });

  it('an unchanged value is not judged', () => {
    const current = model(1);
    current.lorawan.app_key = '12';
    expect(() => checkChangedIdentifiers(current, JSON.parse(JSON.stringify(current)))).not.toThrow();
  });
});
