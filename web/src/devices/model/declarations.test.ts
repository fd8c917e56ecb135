// The native model type declarations (rendered by the build into
// declarations.json, which a native test keeps current) against the front-end's
// own classes, records and enumerations: member names, order and defaults must
// agree, so neither side can drift without a failing build.
import { describe, expect, it } from 'vitest';
import declarations from './declarations.json';
import * as records from './protocolParam';
import * as dtu from './dtuRoundRecords';
import * as enums from './enums';
import { defaultRtuAnalog, defaultRtuInput, defaultRtuLinkageRule, defaultRtuRelay, defaultScriptEvent } from './rtuConfig';
import { rtuEventConfigOf } from '../rtuRecords';
import * as serial from '@/pages/serialAssistant/declarations';
import * as protocol from '@/protocol/types';
import { Command } from '@/codec/commands';
import { RequestQueue, type RequestQueueHost } from '@/protocol/requestQueue';
import { DeviceType } from '@/devices/deviceTypes';
import { DataSource } from '@/platform/transport';
import { defaultSerialLine, toNativeSerialConfig } from '@/utils/serialLine';
import { toGatewayReport } from '@/tools/gateway/gatewayReport';

const texts = declarations as Record<string, string>;

type Ctor = new () => object;
const CLASSES: Record<string, Ctor> = {
  ProtocolParam: records.ProtocolParam,
  BaseInfo: records.BaseInfo,
  Version: records.Version,
  DebugParam: records.DebugParam,
  Lorawan: records.Lorawan,
  Channel: records.Channel,
  Rx2: records.Rx2,
  Window: records.Window,
  Multiast: records.Multiast,
  MulticastTxSchedule: records.MulticastTxSchedule,
  UartConfig: records.UartConfig,
  Script: records.Script,
  Sensor: records.Sensor,
  Bluetooth: records.Bluetooth,
  DtuHeartbeat: records.DtuHeartbeat,
  Extend: records.Extend,
  TimeoutConfig: records.TimeoutConfig,
  EventConfig: records.EventConfig,
  DeviceConfig: records.DeviceConfig,
  LinkTest: records.LinkTest,
  LorawanLinkTest: records.LorawanLinkTest,
  ScriptLinkTest: records.ScriptLinkTest,
  DtuRoundConfig: dtu.DtuRoundConfig,
  DtuRoundTask: dtu.DtuRoundTask,
  DtuRoundField: dtu.DtuRoundField,
  DtuRoundCapabilities: dtu.DtuRoundCapabilities,
  DtuRoundStatus: dtu.DtuRoundStatus,
  DtuRoundResult: dtu.DtuRoundResult,
  SerialCfg: serial.SerialCfg,
  CommandData: protocol.CommandData,
  DeviceState: protocol.DeviceState,
  ErrorInfo: protocol.ErrorInfo,
};

/** Declared classes whose front-end values are plain records made by a factory. */
const PLAIN_RECORDS: Record<string, () => object> = {
  UartCfg: records.defaultUartCfg,
  SensorData: records.defaultSensorData,
  ScriptLinkTestItem: records.defaultScriptLinkTestItem,
  SerialConfig: () => toNativeSerialConfig(defaultSerialLine()),
  PendingCommand: () => new RequestQueue({} as RequestQueueHost).push_command({ buff: [], sent_command: [] }),
  GatewaySystemReport: () => toGatewayReport({}),
  GatewayNetworkInterface: () => toGatewayReport({ interfaces: [{}] }).interfaces[0],
  GatewayStorageUsage: () => toGatewayReport({ storage: [{}] }).storage[0],
};

/** Plain records made from nothing, which must carry the declared defaults too. */
const PLAIN_RECORDS_AT_DEFAULTS = ['PendingCommand', 'GatewaySystemReport', 'GatewayNetworkInterface', 'GatewayStorageUsage'];

const INTERFACES: Record<string, () => object> = {
  RtuRelayConfig: defaultRtuRelay,
  RtuLinkageRule: defaultRtuLinkageRule,
  RtuAnalogConfig: () => defaultRtuAnalog(0),
  RtuInputConfig: defaultRtuInput,
  ScriptEventTrigger: defaultScriptEvent,
  RtuEventConfig: () => rtuEventConfigOf({}),
};

const ENUMS = {
  ...enums,
  SerialAction: serial.SerialAction,
  Command,
  DeviceType,
  LorawanRegion: protocol.LorawanRegion,
  DataSource,
} as unknown as Record<string, Record<string, string | number>>;

// Front-end TypeScript interfaces of the same name: the compiler holds the values
// to them, and no value is ever made from the declared defaults to compare.
const TYPE_ONLY_COUNTERPART = ['TransportConfig', 'ConnectionStatus', 'TextSegment', 'TransportData', 'GatewayConsoleCredentials'];

// Declared natively, built by other parts of the front-end or by nothing at all.
const NO_FRONT_END_COUNTERPART = [
  'RtuAnalogEvent', 'RtuInputEvent', 'RtuOutputEvent',
  'RtuIrProgram', 'RtuIrChain', 'RtuIrTrigger', 'RtuIrOp', 'RtuIrValueRef', 'RtuIrVarDef', 'RtuIrBlob',
  'RtuIrTriggerKind', 'RtuIrTriggerSourceKind', 'RtuIrKeyKind', 'RtuIrValueType', 'RtuIrValueRefKind', 'RtuIrCompareOp',
  'RtuIrTriggerEdge', 'RtuIrDataFormat', 'RtuIrMatchMode', 'RtuIrRelayAction', 'RtuIrExecMode', 'RtuIrPayloadMode',
  'RtuIrScriptResultMode', 'RtuIrDelayMode', 'RtuIrOpKind', 'RtuIrSetVarOp', 'RtuIrLogLevel',
  // the serial port's native state and the assistant's commands, built as plain objects
  'SerialPortState', 'SerialSend',
  // the firmware upgrade's records, filled and read by the native transfer
  'OtaParam', 'OtaStatus', 'OtaState', 'OtaProgress', 'OtaV1PackageParseResult',
  // the transport layer's native records: the front-end builds the Bluetooth part of a
  // connect as a plain object, styles segments from their numbers and reads the
  // auto-detection candidate from its own camelCase event payload
  'BluetoothConnectConfig', 'AnsiState', 'AnsiColor', 'ProbeReply', 'SerialAutoDetectCandidate',
];

/** The member lines: up to the blank line before a class's constructor, else up to the closing brace. */
function body(text: string): string[] {
  const lines = text.split('\n');
  return lines.slice(1, lines.findIndex((l) => l === '' || l === '}'));
}

function classMembers(text: string): { name: string; type: string; def: string }[] {
  return body(text).map((line) => {
    const m = /^ {2}(\w+): (.+) = (.+);$/.exec(line);
    if (!m) throw new Error(`not a field line: ${line}`);
    return { name: m[1], type: m[2], def: m[3] };
  });
}

function expectDefault(value: unknown, def: string, where: string): void {
  if (def === '""') expect(value, where).toBe('');
  else if (def === 'null') expect(value, where).toBeNull();
  else if (def === '[]') expect(value, where).toEqual([]);
  else if (def === 'true' || def === 'false') expect(value, where).toBe(def === 'true');
  else if (/^-?\d+$/.test(def)) expect(value, where).toBe(Number(def));
  else if (def.startsWith('new ')) {
    const type = def.slice(4, -2);
    expect(value, where).toBeInstanceOf(CLASSES[type]);
  } else {
    const [enumName, member] = def.split('.');
    expect(value, where).toBe(ENUMS[enumName][member]);
  }
}

const kindOf = (text: string) => /^export (class|enum|interface) /.exec(text)?.[1];

describe('native declarations and front-end model', () => {
  it('declares the 74 types of the configuration model, 15 of the transport layer, 7 of the protocol engine, 5 of the firmware upgrade and 4 of the gateway tools', () => {
    expect(Object.keys(texts)).toHaveLength(105);
  });

  it('every declared type has its front-end counterpart, or is known to have none', () => {
    const checked = new Set([
      ...Object.keys(CLASSES),
      ...Object.keys(PLAIN_RECORDS),
      ...Object.keys(INTERFACES),
      ...TYPE_ONLY_COUNTERPART,
    ]);
    const unchecked = Object.keys(texts).filter((n) => !checked.has(n) && !(kindOf(texts[n]) === 'enum' && n in ENUMS));
    expect(unchecked.sort()).toEqual([...NO_FRONT_END_COUNTERPART].sort());
  });

  it.each(Object.keys(CLASSES))('class %s: members, order and defaults', (name) => {
    expect(kindOf(texts[name])).toBe('class');
    const declared = classMembers(texts[name]);
    const instance = new CLASSES[name]() as Record<string, unknown>;
    expect(Object.keys(instance)).toEqual(declared.map((m) => m.name));
    for (const m of declared) expectDefault(instance[m.name], m.def, `${name}.${m.name}`);
  });

  it.each(Object.keys(PLAIN_RECORDS))('plain record %s: members in order', (name) => {
    expect(Object.keys(PLAIN_RECORDS[name]())).toEqual(classMembers(texts[name]).map((m) => m.name));
  });

  it.each(PLAIN_RECORDS_AT_DEFAULTS)('plain record %s: declared defaults', (name) => {
    const value = PLAIN_RECORDS[name]() as Record<string, unknown>;
    for (const m of classMembers(texts[name])) expectDefault(value[m.name], m.def, `${name}.${m.name}`);
  });

  it.each(TYPE_ONLY_COUNTERPART)('%s: declared as a class with a default for every member', (name) => {
    expect(kindOf(texts[name])).toBe('class');
    expect(classMembers(texts[name]).length).toBeGreaterThan(0);
  });

  it.each(Object.keys(INTERFACES))('interface %s: members in order', (name) => {
    expect(kindOf(texts[name])).toBe('interface');
    const declared = body(texts[name]).map((l) => /^ {2}(\w+): /.exec(l)![1]);
    expect(Object.keys(INTERFACES[name]())).toEqual(declared);
  });

  it.each(Object.keys(texts).filter((n) => kindOf(texts[n]) === 'enum' && n in ENUMS))('enum %s: names and numbers in order', (name) => {
    const declared = body(texts[name]).map((l) => {
      const m = /^ {2}(\w+) = (-?\d+),$/.exec(l)!;
      return [m[1], Number(m[2])];
    });
    const frontEnd = Object.entries(ENUMS[name]).filter(([k]) => !/^\d+$/.test(k));
    expect(frontEnd).toEqual(declared);
  });

  it('the region labels', () => {
    const meta = texts.LorawanRegion.split('\n').filter((l) => l.startsWith('  [LorawanRegion.'));
    const parsed = meta.map((l) => /\[LorawanRegion\.(\w+)\]: \{ label: "([\w-]+)", code: (\d+) \}/.exec(l)!.slice(1));
    expect(parsed.map(([m, label, code]) => [m, label, Number(code)])).toEqual(
      Object.entries(protocol.LorawanRegionMeta).map(([m, { label, code }]) => [m, label, code]),
    );
  });

  it('the port labels', () => {
    const meta = texts.ScriptPort.split('\n').filter((l) => l.startsWith('  [ScriptPort.'));
    const parsed = meta.map((l) => /\[ScriptPort\.(\w+)\]: \{ label: "(\w+)", code: (\d+) \}/.exec(l)!.slice(1));
    expect(parsed.map(([m, label, code]) => [enums.ScriptPort[m as 'RS485'], label, Number(code)])).toEqual(
      Object.entries(enums.ScriptPortMeta).map(([v, { label, code }]) => [Number(v), label, code]),
    );
  });
});
