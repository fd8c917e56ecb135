// Handlers of the device-information, LoRaWAN, extension, serial, script,
// Bluetooth and sensor-configuration parameters.
import { is_dtu_type, isDtuOrRtuType, MULTICAST_TX_DELAY_MAX_MS, MULTICAST_TX_DELAY_MIN_MS, normalizeScriptPort } from '../../devices/capabilities';
import type { ProtocolParam, Script } from '../../devices/model/protocolParam';
import { checkHexText } from '../../devices/configChanges';
import { getByPath, setByPath } from '../../codec/treePath';
import { truncateToUtf8Bytes } from '../../utils/bytes';
import { Command, DEVICE_CONFIG_CODE } from '../../codec/commands';
import { normalizeScriptPeriod } from '../../devices/rtuRecords';
import { SCRIPT_PAYLOAD_MAX_BYTES } from '../../devices/deviceLimits';
import { WriteEncodeError, type HandlerContext, type HandlerItem, type InstructionHandler } from './context';
import {
  ensure_script_slot,
  normalize_model_for_type,
  region_default_frequencies,
  sensor_values_for_write,
  set_sensor_value,
} from './modelSupport';
import {
  clamp,
  f32,
  flagByte,
  hex_text,
  nonNegativeUintBytes,
  parse_hex_text,
  readF32,
  readI8,
  readU16,
  readU24,
  readU32,
  toFiniteNumber,
  u16,
  u24,
  u32,
  u8,
  utf8DecodeLenient,
  utf8EncodeBytes,
  versionText,
  type ByteList,
} from './values';

type Decode = (ctx: HandlerContext, data: ByteList, item: HandlerItem) => void;
/** Returns the payload, or nothing to leave the write's data as [index]. */
type Encode = (ctx: HandlerContext, index: number, item: HandlerItem) => number[] | undefined;

export function makeHandler(decode: Decode | null, encode: Encode | null): InstructionHandler {
  return (ctx, item) => {
    if (item.is_set) {
      if (!encode) return;
      const payload = encode(ctx, (item.data[0] ?? 0) & 0xff, item);
      if (payload) item.data = payload;
      return;
    }
    if (decode) decode(ctx, item.data, item);
  };
}

const noopHandler: InstructionHandler = () => undefined;

const modelValue = (ctx: HandlerContext, path: string): unknown => getByPath(ctx.protocol_param, path);

/**
 * An identifier or key as the device takes it: exactly `bytes` bytes. A text of
 * another length or with a non-hex digit would be sent cut or padded and change
 * the device's identity, so the write is refused, naming the field, before any
 * frame is built. The save checks the same earlier; this holds for every caller.
 */
function parseHexField(ctx: HandlerContext, instr: number, path: string, bytes: number): number[] {
  const value = modelValue(ctx, path) ?? '';
  const problem = checkHexText(value, bytes);
  if (problem) throw new WriteEncodeError(`Invalid hex value for ${path}: ${problem}`, instr, path);
  return parse_hex_text(value);
}

// ---- device information ----

const devType: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 1 || d[0] === ctx.protocol_param.info.dev_type) return;
    ctx.update_protocol_param((p) => {
      p.info.dev_type = d[0];
      normalize_model_for_type(p);
    });
  },
  (ctx) => [u8(ctx.protocol_param.info.dev_type)],
);

const debug: InstructionHandler = makeHandler(
  (ctx, d) =>
    ctx.update_protocol_param((p) => {
      p.info.debug = { ...p.info.debug, state0: (d[0] & 1) !== 0, state1: (d[0] & 2) !== 0 };
    }),
  (ctx) => {
    const s = ctx.protocol_param.info.debug ?? { state0: false, state1: false };
    return [0xf0 | (s.state1 ? 2 : 0) | (s.state0 ? 1 : 0)];
  },
);

const BASE_INFO_LONG_LENGTH = 27;
const BASE_INFO_SHORT_LENGTH = 6;

const baseInfo: InstructionHandler = makeHandler((ctx, d) => {
  ctx.update_protocol_param((p) => {
    p.info.dev_type = d[0];
    normalize_model_for_type(p);
    const v = p.info.version;
    if (d.length >= BASE_INFO_LONG_LENGTH) {
      v.lorawan = versionText(d.slice(1, 4));
      v.software = versionText(d.slice(4, 7));
      v.protocol = versionText(d.slice(7, 10));
      p.info.battery_level = d[10];
      p.info.region = d[11];
    } else if (d.length >= BASE_INFO_SHORT_LENGTH) {
      v.protocol = String(d[1]);
      v.software = `${d[2]}.${d[3]}`;
      p.info.region = d[4];
      p.info.battery_level = d[5];
      v.lorawan = d[2] + d[3] / 10 >= 2 ? '1.0.4' : '1.0.3';
    }
  });
}, null);

// ---- LoRaWAN identities and keys ----

function hexField(instr: number, path: string, bytes: number): InstructionHandler {
  return makeHandler(
    (ctx, d) => ctx.update_protocol_param((p) => setByPath(p, path, hex_text(d))),
    (ctx) => parseHexField(ctx, instr, path, bytes),
  );
}

// ---- one-byte parameters ----

function byteField(path: string, kind: 'flag' | 'byte'): InstructionHandler {
  return makeHandler(
    (ctx, d) => ctx.update_protocol_param((p) => setByPath(p, path, kind === 'flag' ? d[0] !== 0 : d[0])),
    (ctx) => [kind === 'flag' ? flagByte(modelValue(ctx, path)) : u8(modelValue(ctx, path))],
  );
}

function pairField(first: string, second: string): InstructionHandler {
  return makeHandler(
    (ctx, d) => {
      if (d.length < 2) return;
      ctx.update_protocol_param((p) => {
        setByPath(p, first, d[0]);
        setByPath(p, second, d[1]);
      });
    },
    (ctx) => [u8(modelValue(ctx, first)), u8(modelValue(ctx, second))],
  );
}

function checkedSwitch(instr: number, path: string, invalidText: string, guard?: (ctx: HandlerContext) => void): InstructionHandler {
  return makeHandler(
    (ctx, d) => {
      if (d.length !== 1 || (d[0] !== 0 && d[0] !== 1)) return;
      ctx.update_protocol_param((p) => setByPath(p, path, d[0] === 1));
    },
    (ctx) => {
      guard?.(ctx);
      const v = modelValue(ctx, path);
      if (v === true || v === 1) return [1];
      if (v === false || v === 0) return [0];
      throw new WriteEncodeError(invalidText, instr, path);
    },
  );
}

const transparentGuard = (ctx: HandlerContext): void => {
  if (!isDtuOrRtuType(ctx.protocol_param.info?.dev_type)) {
    throw new WriteEncodeError('Transparent mode requires a DTU or RTU', Command.TransparentEnable, 'uart.transparent_enable');
  }
};

// ---- LoRaWAN and extension records ----

const WINDOW_KEYS = ['rx1_delay', 'rx1_wait', 'rx2_delay', 'rx2_wait'] as const;

const window: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 12) return;
    ctx.update_protocol_param((p) => {
      p.lorawan.window = { ...p.lorawan.window };
      WINDOW_KEYS.forEach((key, i) => (p.lorawan.window[key] = readU24(d, i * 3)));
    });
  },
  (ctx) => WINDOW_KEYS.flatMap((key) => u24(ctx.protocol_param.lorawan.window?.[key])),
);

const eventOrder: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 8) return;
    ctx.update_protocol_param((p) => {
      p.event = { ...p.event, mode: d[0], pkg_period: d[1], cycle_period: readU24(d, 2), sostimeout: readU24(d, 5) };
    });
  },
  (ctx) => {
    const e = ctx.protocol_param.event;
    return [u8(e?.mode), u8(e?.pkg_period), ...u24(e?.cycle_period), ...u24(e?.sostimeout)];
  },
);

const multicastCfg: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 39) return;
    ctx.update_protocol_param((p) => {
      const m = p.lorawan.multicast;
      m.channel = d[0];
      m.sf = d[1];
      m.id = d[2];
      m.addr = hex_text(d.slice(3, 7));
      m.appskey = hex_text(d.slice(7, 23));
      m.nwskey = hex_text(d.slice(23));
    });
  },
  (ctx) => {
    const m = ctx.protocol_param.lorawan.multicast;
    return [
      u8(m?.channel),
      u8(m?.sf),
      u8(m?.id),
      ...parseHexField(ctx, Command.MulticastCfg, 'lorawan.multicast.addr', 4),
      ...parseHexField(ctx, Command.MulticastCfg, 'lorawan.multicast.appskey', 16),
      ...parseHexField(ctx, Command.MulticastCfg, 'lorawan.multicast.nwskey', 16),
    ];
  },
);

function ensureTxSchedule(p: ProtocolParam): void {
  const m = p.lorawan.multicast;
  const schedule = m.tx_schedule as { delay_ms?: unknown } | undefined;
  if (!schedule || typeof schedule.delay_ms !== 'number' || !Number.isFinite(schedule.delay_ms)) {
    m.tx_schedule = { delay_ms: 0 };
  }
}

const multicastTxSchedule: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 4) return;
    ctx.update_protocol_param((p) => {
      ensureTxSchedule(p);
      p.lorawan.multicast.tx_schedule.delay_ms = readU32(d, 0);
    });
  },
  (ctx) => {
    ctx.update_protocol_param(ensureTxSchedule);
    const delay = ctx.protocol_param.lorawan.multicast.tx_schedule.delay_ms;
    if (!Number.isInteger(delay) || delay < MULTICAST_TX_DELAY_MIN_MS || delay > MULTICAST_TX_DELAY_MAX_MS) {
      throw new WriteEncodeError(
        `Multicast uplink delay must be an integer between ${MULTICAST_TX_DELAY_MIN_MS} and ${MULTICAST_TX_DELAY_MAX_MS} ms`,
        Command.MulticastTxSchedule,
        'lorawan.multicast.tx_schedule.delay_ms',
      );
    }
    return u32(delay);
  },
);

const DEVICE_CONFIG_SLOTS = 7;

const deviceConfig: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 30) return;
    ctx.update_protocol_param((p) => {
      const slots: number[] = [];
      for (let i = 0; i < DEVICE_CONFIG_SLOTS; i += 1) slots.push(readU32(d, 2 + 4 * i));
      p.device_config = { slot_mask: readU16(d, 0), slots };
    });
  },
  (ctx, index) => {
    const n = Math.min(DEVICE_CONFIG_SLOTS - 1, Math.max(0, Math.trunc(toFiniteNumber(index, 0))));
    const out = new Array<number>(32).fill(0);
    out.splice(0, 2, ...u16(1 << n));
    const slots = ctx.protocol_param.device_config?.slots;
    out.splice(2 + 4 * n, 4, ...nonNegativeUintBytes(Array.isArray(slots) ? slots[n] : 0, 4));
    return out;
  },
);

const extendFreq: InstructionHandler = makeHandler((ctx, d) => {
  const length = d[0];
  if (length !== d.length || length < 1 || (length - 1) % 3 !== 0) return;
  const reported: number[] = [];
  for (let at = 1; at + 2 < length; at += 3) reported.push((d[at] | (d[at + 1] << 8) | (d[at + 2] << 16)) * 100);
  ctx.update_protocol_param((p) => {
    p.extend.extend_freq = [...region_default_frequencies(p.info.region), ...reported];
  });
}, null);

// ---- script slots ----

function scriptSlotForWrite(ctx: HandlerContext, instr: number, slot: number): Script {
  const script = ctx.protocol_param.script;
  const entry = Array.isArray(script) ? script[slot] : undefined;
  if (!entry || typeof entry !== 'object') {
    throw new WriteEncodeError(`Script slot ${slot} does not exist for script[${slot}]`, instr, `script[${slot}]`);
  }
  return entry;
}

function isPrintableScriptByte(b: number): boolean {
  return b === 9 || b === 10 || b === 13 || (b >= 32 && b <= 126);
}

const itermScript: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 2) return;
    const slot = d[1];
    const payload = d.slice(2);
    const textBytes = payload.filter((b) => b !== 0);
    const text = textBytes.length > 0 && textBytes.every(isPrintableScriptByte) ? utf8DecodeLenient(textBytes) : '';
    ctx.update_protocol_param((p) => {
      const entry = ensure_script_slot(p.script, slot);
      entry.hex = hex_text(payload);
      entry.script = text;
    });
  },
  (ctx, slot) => {
    const entry = scriptSlotForWrite(ctx, Command.ItermScript, slot);
    let payload: number[];
    const hex = String(entry.hex ?? '');
    if (hex.trim() !== '') {
      try {
        payload = parse_hex_text(hex);
      } catch {
        payload = utf8EncodeBytes(entry.script);
      }
    } else {
      payload = utf8EncodeBytes(entry.script);
    }
    // Never cut: a payload the slot cannot hold is refused whole.
    if (payload.length > SCRIPT_PAYLOAD_MAX_BYTES) {
      throw new WriteEncodeError(`Script payload of ${payload.length} bytes exceeds ${SCRIPT_PAYLOAD_MAX_BYTES} for script[${slot}]`, Command.ItermScript, `script[${slot}].hex`);
    }
    return [payload.length + 1, slot, ...payload];
  },
);

const itermSwitch: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 2) return;
    ctx.update_protocol_param((p) => {
      ensure_script_slot(p.script, d[0]).is_open = d[1] !== 0;
    });
  },
  (ctx, slot) => [slot, flagByte(scriptSlotForWrite(ctx, Command.ItermSwitch, slot).is_open)],
);

const itermPeriod: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 4) return;
    ctx.update_protocol_param((p) => {
      ensure_script_slot(p.script, d[0]).period = readU24(d, 1);
    });
  },
  (ctx, slot) => {
    // 0 or less (and a value that is no number) leaves the slot without a period; anything else 1..86400 s.
    return [slot, ...u24(normalizeScriptPeriod(scriptSlotForWrite(ctx, Command.ItermPeriod, slot).period, 0))];
  },
);

const itermPort: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 2) return;
    ctx.update_protocol_param((p) => {
      const type = p.info.dev_type;
      ensure_script_slot(p.script, d[0]).port = is_dtu_type(type) ? normalizeScriptPort(type, d[1], d[0]) : d[1];
    });
  },
  (ctx, slot) => {
    const port = scriptSlotForWrite(ctx, Command.ItermPort, slot).port;
    const type = ctx.protocol_param.info.dev_type;
    return [slot, is_dtu_type(type) ? normalizeScriptPort(type, port, slot) : u8(port)];
  },
);

// ---- serial settings ----

function uartField(instr: number, key: 'baud' | 'data' | 'stop' | 'parity'): InstructionHandler {
  return makeHandler(
    (ctx, d) => {
      if (d.length < 2) return;
      ctx.update_protocol_param((p) => {
        if (!Array.isArray(p.uart.cfg)) p.uart.cfg = [];
        while (p.uart.cfg.length <= d[0]) p.uart.cfg.push({ baud: 0, data: 0, stop: 0, parity: 0 });
        p.uart.cfg[d[0]][key] = d[1];
      });
    },
    (ctx, port) => {
      const cfg = ctx.protocol_param.uart?.cfg;
      if (!Array.isArray(cfg) || port >= cfg.length || !cfg[port]) {
        throw new WriteEncodeError(`Serial port ${port} does not exist for uart.cfg[${port}].${key}`, instr, `uart.cfg[${port}].${key}`);
      }
      return [port, u8(cfg[port][key])];
    },
  );
}

function u16Field(path: string): InstructionHandler {
  return makeHandler(
    (ctx, d) => {
      if (d.length < 2) return;
      ctx.update_protocol_param((p) => setByPath(p, path, readU16(d, 0)));
    },
    (ctx) => u16(modelValue(ctx, path)),
  );
}

// ---- Bluetooth ----

const BLUETOOTH_NAME_MAX_BYTES = 16;
const BLUETOOTH_MIN_REPLY = 15;

const bluetooth: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < BLUETOOTH_MIN_REPLY) return;
    // Only bytes that are really present are decoded: a short reply leaves the
    // fields it does not reach as they were instead of inventing values.
    const nameEnd = 1 + Math.min(d[0], BLUETOOTH_NAME_MAX_BYTES);
    ctx.update_protocol_param((p) => {
      const b = { ...p.bluetooth };
      if (nameEnd <= d.length) b.name = utf8DecodeLenient(d.slice(1, nameEnd).filter((x) => x !== 0));
      if (d.length >= 19) b.broadcast_cycle = readU16(d, 17);
      if (d.length >= 20) b.power = readI8(d, 19);
      p.bluetooth = b;
    });
  },
  (ctx) => {
    const b = ctx.protocol_param.bluetooth;
    const out = new Array<number>(20).fill(0);
    // Cut at a character boundary so the device never stores half a character.
    const name = utf8EncodeBytes(truncateToUtf8Bytes(String(b?.name ?? ''), BLUETOOTH_NAME_MAX_BYTES));
    out[0] = name.length;
    for (let i = 0; i < name.length; i++) out[1 + i] = name[i];
    out.splice(17, 2, ...u16(b?.broadcast_cycle));
    out[19] = u8(b?.power);
    return out;
  },
);

// ---- sensor configuration ----

const period: InstructionHandler = makeHandler(
  (ctx, d) => {
    if (d.length < 7) return;
    ctx.update_protocol_param((p) => {
      p.sensor.send_period = readU24(d, 1);
      p.sensor.collect_period = readU24(d, 4);
    });
  },
  (ctx) => {
    const sensor = ctx.protocol_param.sensor;
    const send = clamp(sensor?.send_period, 10, 86400, 60);
    const collect = clamp(sensor?.collect_period, 0, send, 0);
    return [u8(ctx.protocol_param.info.dev_type), ...u24(send), ...u24(collect)];
  },
);

function sensorFloats(minLength: number, keys: readonly ('up' | 'down' | 'vtp' | 'k' | 'b')[]): InstructionHandler {
  return makeHandler(
    (ctx, d, item) => {
      if (d.length < minLength) return;
      const type = d[0];
      const index = item.responseIndex ?? 0;
      ctx.update_protocol_param((p) => {
        keys.forEach((key, i) => set_sensor_value(p.sensor, type, index, key, readF32(d, 1 + 4 * i)));
      });
    },
    (ctx, index) => {
      const type = ctx.protocol_param.info.dev_type;
      const values = sensor_values_for_write(ctx.protocol_param.sensor ?? {}, type, index);
      return [u8(type), ...keys.flatMap((key) => f32(values[key]))];
    },
  );
}

export const configHandlers: ReadonlyMap<number, InstructionHandler> = new Map<number, InstructionHandler>([
  [Command.DevType, devType],
  [Command.Reset, noopHandler],
  [Command.Ota, noopHandler],
  [Command.OtaState, noopHandler],
  [Command.Debug, debug],
  [Command.BaseInfo, baseInfo],
  [Command.DevAddress, hexField(Command.DevAddress, 'lorawan.dev_addr', 4)],
  [Command.DevEui, hexField(Command.DevEui, 'lorawan.dev_eui', 8)],
  [Command.AppEui, hexField(Command.AppEui, 'lorawan.app_eui', 8)],
  [Command.AppKey, hexField(Command.AppKey, 'lorawan.app_key', 16)],
  [Command.AppsKey, hexField(Command.AppsKey, 'lorawan.app_s_key', 16)],
  [Command.NwsKey, hexField(Command.NwsKey, 'lorawan.nw_s_key', 16)],
  [Command.JoinNet, byteField('lorawan.activate', 'flag')],
  [Command.Class, byteField('lorawan.class_mode', 'byte')],
  [Command.Ack, byteField('lorawan.ack', 'flag')],
  [Command.Adr, byteField('lorawan.adr', 'flag')],
  [Command.Placeholder, checkedSwitch(Command.Placeholder, 'lorawan.freq_mode', 'Invalid frequency mode')],
  [Command.Channel, pairField('lorawan.channel.start', 'lorawan.channel.end')],
  [Command.Sf, byteField('lorawan.sf', 'byte')],
  [Command.SendPower, byteField('lorawan.tx_power', 'byte')],
  [Command.JoinAgainCount, byteField('lorawan.join_number', 'byte')],
  [Command.NbTrials, byteField('lorawan.nb_trials', 'byte')],
  [Command.Rx2FrequencySf, pairField('lorawan.rx2.channel', 'lorawan.rx2.sf')],
  [Command.ItermScript, itermScript],
  [Command.ItermSwitch, itermSwitch],
  [Command.ItermPeriod, itermPeriod],
  [Command.ItermPort, itermPort],
  [Command.Baud, uartField(Command.Baud, 'baud')],
  [Command.DataBit, uartField(Command.DataBit, 'data')],
  [Command.StopBit, uartField(Command.StopBit, 'stop')],
  [Command.ParityBit, uartField(Command.ParityBit, 'parity')],
  [Command.CollectionLatency, u16Field('uart.wait_delay')],
  [Command.PowerWaitTime, u16Field('uart.power_wait_time')],
  [
    Command.TransparentEnable,
    checkedSwitch(Command.TransparentEnable, 'uart.transparent_enable', 'Invalid transparent mode', transparentGuard),
  ],
  [Command.Bluetooth, bluetooth],
  [Command.MulticastEnable, byteField('lorawan.multicast.enable', 'flag')],
  [Command.MulticastCfg, multicastCfg],
  [Command.MulticastTxSchedule, multicastTxSchedule],
  [Command.Period, period],
  [Command.UpDown, sensorFloats(9, ['up', 'down'])],
  [Command.Liner, sensorFloats(9, ['k', 'b'])],
  [Command.Bias, sensorFloats(5, ['vtp'])],
  [Command.SleepEnable, byteField('extend.sleep', 'flag')],
  [Command.Fast, byteField('extend.fast', 'flag')],
  [Command.HotLoad, byteField('extend.hot_load', 'flag')],
  [Command.SimpleFcnt, byteField('extend.simple_fcnt', 'flag')],
  [Command.Window, window],
  [Command.RxContiunous, byteField('extend.rx_continuous', 'flag')],
  [Command.Region, byteField('info.region', 'byte')],
  [Command.ChannelActivity, byteField('extend.channel_activity', 'flag')],
  [Command.FcntUpHold, byteField('extend.fcntup_hold', 'flag')],
  [Command.ExtendFreq, extendFreq],
  [Command.EventOrder, eventOrder],
  [DEVICE_CONFIG_CODE, deviceConfig],
]);
