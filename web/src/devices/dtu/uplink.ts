// The uplinks a DTU sends after a collection round (FPort 33): the fragments a
// plan produces, their annotated preview, and the decoder a network server runs
// to turn one round's fragments back into values. Nothing here talks to a device.
//
// Fragment: [device type, count << 4 | index, failure bitmap (2 bytes, big-endian), whole items...]
import { dtu_round_output_bytes, is_dtu_type } from '../capabilities';
import { validate_dtu_round_config, type DtuRoundPlan } from '../dtuRound';
import { isV3DtuRoundCapabilities, type DtuRoundCapabilities } from '../model/dtuRoundRecords';
import { dtu_item_bytes } from './planRules';
import { appendAll } from '../../utils/arrays';
import { parseHex, toHex } from '../../utils/bytes';

const DTU_UPLINK_FPORT = 33;
const DTU_UPLINK_HEADER_LENGTH = 4;
const DTU_UPLINK_MAX_FRAGMENTS = 15;

interface DtuReportItem {
  taskId: number;
  offset: number;
  width: number;
  byteOffset: number;
  packetId: number;
}

type Plan = DtuRoundPlan & { tasks?: readonly Record<string, unknown>[]; fields?: readonly Record<string, unknown>[] };

/** One entry per reported coil, input or register, in report order. */
function dtu_round_report_items(plan: Plan): DtuReportItem[] {
  const tasks = plan?.tasks ?? [];
  const items: DtuReportItem[] = [];
  let byteOffset = 0;
  for (const field of plan?.fields ?? []) {
    const task = tasks.find((t) => t.id === field.task_id);
    const fn = task?.function;
    if (!task || !(fn === 1 || fn === 2 || fn === 3 || fn === 4)) throw new Error('Invalid task mapping');
    const width = dtu_item_bytes(fn);
    for (let i = 0; i < Number(field.count); i += 1) {
      items.push({ taskId: task.id as number, offset: Number(field.offset) + i, width, byteOffset, packetId: Number(field.packet_id) });
      byteOffset += width;
    }
  }
  return items;
}

const isByte = (v: unknown): boolean => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 255;

function requireReportablePlan(plan: Plan, caps: DtuRoundCapabilities | null | undefined, failure: string): void {
  if (validate_dtu_round_config(plan, caps).length > 0 || (plan?.fields ?? []).length === 0) throw new Error(failure);
}

/** The fragments of one round: whole items only, failed tasks as zero placeholders. */
export function build_dtu_round_packets(
  plan: Plan,
  caps: DtuRoundCapabilities | null | undefined,
  deviceType: unknown,
  mtu: unknown,
  data: readonly unknown[],
  failedBitmap: unknown = 0,
): number[][] {
  if (!isV3DtuRoundCapabilities(caps)) throw new Error('V3 capability required');
  requireReportablePlan(plan, caps, 'Invalid report mapping');
  const fields = plan.fields ?? [];
  const okInput =
    Number.isInteger(deviceType) &&
    is_dtu_type(deviceType as number) &&
    Number.isInteger(mtu) &&
    (mtu as number) >= 5 &&
    (mtu as number) <= 255 &&
    Array.isArray(data) &&
    data.length === dtu_round_output_bytes(plan as never) &&
    data.every(isByte) &&
    fields.every((f) => f.packet_id === 0);
  if (!okInput) throw new Error('Invalid V3 packet input');
  const tasks = plan.tasks ?? [];
  if (!Number.isInteger(failedBitmap) || (failedBitmap as number) < 0 || (failedBitmap as number) > 2 ** tasks.length - 1) {
    throw new Error('Invalid failed task bitmap');
  }
  const bitmap = failedBitmap as number;
  const position = new Map(tasks.map((t, i) => [t.id, i]));
  const room = (mtu as number) - DTU_UPLINK_HEADER_LENGTH;
  const payloads: number[][] = [];
  let current: number[] = [];
  for (const item of dtu_round_report_items(plan)) {
    if (item.width > room) throw new Error('MTU cannot fit a complete item');
    const failed = ((bitmap >> (position.get(item.taskId) as number)) & 1) === 1;
    const bytes = failed ? new Array<number>(item.width).fill(0) : (data.slice(item.byteOffset, item.byteOffset + item.width) as number[]);
    if (item.width === 1 && bytes[0] !== 0 && bytes[0] !== 1) throw new Error('Invalid state value');
    if (current.length + item.width > room) {
      payloads.push(current);
      current = [];
    }
    appendAll(current, bytes);
  }
  if (current.length > 0) payloads.push(current);
  if (payloads.length === 0 || payloads.length > DTU_UPLINK_MAX_FRAGMENTS) throw new Error('V3 fragment count exceeds 15');
  const n = payloads.length;
  return payloads.map((p, i) => [deviceType as number, n * 16 + i, (bitmap >> 8) & 0xff, bitmap & 0xff, ...p]);
}

export const spacedHex = (bytes: readonly number[]): string => toHex(bytes, { separator: ' ' });

interface DtuPreviewSegment {
  key: number;
  taskId: number;
  offset: number;
  alternate: boolean;
  label: string;
  failed: boolean;
  hex: string;
}

export interface DtuPreviewFragment {
  index: number;
  count: number;
  header: string;
  hex: string;
  length: number;
  segments: DtuPreviewSegment[];
}

/** Data the preview shows when no test result is at hand: 0, 1, 0... for states, 1, 2, 3... for registers. */
function simulatedDtuRoundData(items: readonly DtuReportItem[]): number[] {
  const out: number[] = [];
  items.forEach((item, k) => {
    if (item.width === 1) out.push(k % 2);
    else out.push(((k + 1) >> 8) & 0xff, (k + 1) & 0xff);
  });
  return out;
}

/** The fragments of a plan, annotated item by item, from a test result or simulated data. */
export function build_dtu_round_packet_preview(
  plan: Plan,
  caps: DtuRoundCapabilities | null | undefined,
  deviceType: unknown,
  mtu: unknown,
  result?: { data?: readonly number[]; failed_tasks?: unknown } | null,
  simulatedBitmap = 0,
): DtuPreviewFragment[] {
  requireReportablePlan(plan, caps, 'Invalid report mapping');
  const items = dtu_round_report_items(plan);
  const data = result ? [...(result.data ?? [])] : simulatedDtuRoundData(items);
  if (result && !Number.isInteger(result.failed_tasks)) throw new Error('Missing test failure bitmap');
  const bitmap = result ? (result.failed_tasks as number) : simulatedBitmap;
  const packets = build_dtu_round_packets(plan, caps, deviceType, mtu, data, bitmap);
  const tasks = plan.tasks ?? [];
  const position = new Map(tasks.map((t, i) => [t.id, i]));
  let start = 0;
  return packets.map((packet, index) => {
    const payloadLength = packet.length - DTU_UPLINK_HEADER_LENGTH;
    const end = start + payloadLength;
    const segments: DtuPreviewSegment[] = [];
    items.forEach((item, key) => {
      if (item.byteOffset + item.width <= start || item.byteOffset >= end) return;
      const at = DTU_UPLINK_HEADER_LENGTH + item.byteOffset - start;
      segments.push({
        key,
        taskId: item.taskId,
        offset: item.offset,
        alternate: key % 2 === 1,
        label: `#${item.taskId} · ${item.offset}`,
        failed: ((bitmap >> (position.get(item.taskId) as number)) & 1) === 1,
        hex: spacedHex(packet.slice(Math.max(DTU_UPLINK_HEADER_LENGTH, at), at + item.width)),
      });
    });
    start = end;
    return {
      index,
      count: packets.length,
      header: spacedHex(packet.slice(0, DTU_UPLINK_HEADER_LENGTH)),
      hex: spacedHex(packet),
      length: packet.length,
      segments,
    };
  });
}

// ---- decoder ----

interface DtuDecoderConfig {
  deviceType: number;
  tasks: number[];
  items: [number, number, number][];
}

export type DtuDecodeResult =
  | { complete: true; data: Record<string, Record<string, number | null>>; failedTasks: number[] }
  | { complete: false; missing: number[]; failedTasks: number[]; data: Record<string, never> };

interface DtuUplinkPacket {
  fPort?: unknown;
  bytes?: unknown;
}

/** One round's fragments back to values: the in-app twin of the generated decoder below. */
function decodeDtuRoundUplinks(config: DtuDecoderConfig, packets: unknown): DtuDecodeResult {
  if (!Array.isArray(packets) || packets.length === 0) throw new Error('Provide packets from one device and one collection round');
  const taskCount = config.tasks.length;
  const payloads = new Map<number, number[]>();
  let total = -1;
  let bitmap = -1;
  for (const packet of packets as DtuUplinkPacket[]) {
    if (!packet || packet.fPort !== DTU_UPLINK_FPORT) throw new Error('Expected FPort 33');
    let bytes = packet.bytes;
    if (typeof bytes === 'string') {
      const parsed = parseHex(bytes, { allowEmpty: false });
      if (!parsed) throw new Error('Invalid HEX');
      bytes = Array.from(parsed);
    }
    const list = bytes as unknown[];
    if (!Array.isArray(list) || list.length < 5 || list.length > 255 || !list.every(isByte) || list[0] !== config.deviceType) {
      throw new Error('Invalid frame or device type');
    }
    const frame = list as number[];
    const count = frame[1] >> 4;
    const index = frame[1] & 15;
    const bits = frame[2] * 256 + frame[3];
    if (count === 0 || index >= count || bits >= 2 ** taskCount) throw new Error('Invalid header');
    if (total < 0) {
      total = count;
      bitmap = bits;
    } else if (count !== total || bits !== bitmap) throw new Error('Conflicting packet headers');
    const payload = frame.slice(4);
    const seen = payloads.get(index);
    if (seen) {
      if (seen.join(',') !== payload.join(',')) throw new Error('Conflicting duplicate packet');
      continue;
    }
    payloads.set(index, payload);
  }
  const failedTasks = config.tasks.filter((_id, i) => ((bitmap >> i) & 1) === 1);
  const missing: number[] = [];
  for (let i = 0; i < total; i += 1) if (!payloads.has(i)) missing.push(i);
  if (missing.length > 0) return { complete: false, missing, failedTasks, data: {} };
  const ends = new Set<number>();
  let size = 0;
  for (const item of config.items) {
    size += item[2];
    ends.add(size);
  }
  const joined: number[] = [];
  for (let i = 0; i < total; i += 1) {
    appendAll(joined, payloads.get(i) as number[]);
    if (!ends.has(joined.length)) throw new Error('Packet splits an item or exceeds mapping');
  }
  if (joined.length !== size) throw new Error('Data length does not match this configuration');
  const data: Record<string, Record<string, number | null>> = {};
  let at = 0;
  for (const [taskPosition, address, width] of config.items) {
    const bytes = joined.slice(at, at + width);
    at += width;
    const failed = ((bitmap >> taskPosition) & 1) === 1;
    if (failed && bytes.some((b) => b !== 0)) throw new Error('Failed data must be zero placeholders');
    if (width === 1 && bytes[0] !== 0 && bytes[0] !== 1) throw new Error('Invalid state value');
    const key = `#${config.tasks[taskPosition]}`;
    data[key] = data[key] ?? {};
    data[key][String(address)] = failed ? null : width === 1 ? bytes[0] : bytes[0] * 256 + bytes[1];
  }
  return { complete: true, data, failedTasks };
}

// The body of the generated decoder. Plain ES2015 so that any network server's
// script engine runs it; it reads CONFIG and `packets` and nothing else.
const DECODER_BODY = `  if (!Array.isArray(packets) || packets.length === 0) {
    throw new Error('Provide packets from one device and one collection round');
  }
  var taskCount = CONFIG.tasks.length;
  var payloads = {};
  var total = -1;
  var bitmap = -1;
  for (var p = 0; p < packets.length; p++) {
    var packet = packets[p];
    if (!packet || packet.fPort !== 33) throw new Error('Expected FPort 33');
    var bytes = packet.bytes;
    if (typeof bytes === 'string') {
      var hex = bytes.replace(/\\s+/g, '');
      if (!/^(?:[0-9a-fA-F]{2})+$/.test(hex)) throw new Error('Invalid HEX');
      bytes = [];
      for (var h = 0; h < hex.length; h += 2) bytes.push(parseInt(hex.substr(h, 2), 16));
    }
    if (!Array.isArray(bytes) || bytes.length < 5 || bytes.length > 255 || bytes[0] !== CONFIG.deviceType) {
      throw new Error('Invalid frame or device type');
    }
    for (var b = 0; b < bytes.length; b++) {
      var v = bytes[b];
      if (typeof v !== 'number' || Math.floor(v) !== v || v < 0 || v > 255) throw new Error('Invalid frame or device type');
    }
    var count = bytes[1] >> 4;
    var index = bytes[1] & 15;
    var bits = bytes[2] * 256 + bytes[3];
    if (count === 0 || index >= count || bits >= Math.pow(2, taskCount)) throw new Error('Invalid header');
    if (total < 0) {
      total = count;
      bitmap = bits;
    } else if (count !== total || bits !== bitmap) {
      throw new Error('Conflicting packet headers');
    }
    var payload = bytes.slice(4);
    if (Object.prototype.hasOwnProperty.call(payloads, index)) {
      if (payloads[index].join(',') !== payload.join(',')) throw new Error('Conflicting duplicate packet');
      continue;
    }
    payloads[index] = payload;
  }
  var failedTasks = [];
  for (var t = 0; t < taskCount; t++) if ((bitmap >> t) & 1) failedTasks.push(CONFIG.tasks[t]);
  var missing = [];
  for (var m = 0; m < total; m++) if (!Object.prototype.hasOwnProperty.call(payloads, m)) missing.push(m);
  if (missing.length > 0) return { complete: false, missing: missing, failedTasks: failedTasks, data: {} };
  var ends = {};
  var size = 0;
  for (var e = 0; e < CONFIG.items.length; e++) {
    size += CONFIG.items[e][2];
    ends[size] = true;
  }
  var joined = [];
  for (var j = 0; j < total; j++) {
    joined = joined.concat(payloads[j]);
    if (!ends[joined.length]) throw new Error('Packet splits an item or exceeds mapping');
  }
  if (joined.length !== size) throw new Error('Data length does not match this configuration');
  var data = {};
  var at = 0;
  for (var i = 0; i < CONFIG.items.length; i++) {
    var item = CONFIG.items[i];
    var width = item[2];
    var chunk = joined.slice(at, at + width);
    at += width;
    var failed = ((bitmap >> item[0]) & 1) === 1;
    if (failed && chunk.some(function (x) { return x !== 0; })) throw new Error('Failed data must be zero placeholders');
    if (width === 1 && chunk[0] !== 0 && chunk[0] !== 1) throw new Error('Invalid state value');
    var key = '#' + CONFIG.tasks[item[0]];
    if (!data[key]) data[key] = {};
    data[key][String(item[1])] = failed ? null : width === 1 ? chunk[0] : chunk[0] * 256 + chunk[1];
  }
  return { complete: true, data: data, failedTasks: failedTasks };
`;

interface DtuDecoder {
  code: string;
  decode: (packets: unknown) => DtuDecodeResult;
}

const isWholeNumber = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);

/** The source of `decodeUplinkPackets` for this plan, and the same decoding inside the app. */
export function generate_dtu_round_decoder(plan: Plan, caps: DtuRoundCapabilities | null | undefined, deviceType: unknown): DtuDecoder {
  const failure = 'Invalid decoder mapping';
  if (!isV3DtuRoundCapabilities(caps)) throw new Error(failure);
  requireReportablePlan(plan, caps, failure);
  if ((plan.fields ?? []).some((f) => f.packet_id !== 0)) throw new Error(failure);
  // The configuration becomes source text someone deploys: only whole numbers go in.
  if (!isWholeNumber(deviceType) || !is_dtu_type(deviceType)) throw new Error(failure);
  const tasks = (plan.tasks ?? []).map((t) => t.id);
  const position = new Map(tasks.map((id, i) => [id, i]));
  const items = dtu_round_report_items(plan).map((item): [number, number, number] => {
    const task = (plan.tasks ?? [])[position.get(item.taskId) as number];
    return [position.get(item.taskId) as number, Number(task.start) + item.offset, item.width];
  });
  if (!tasks.every(isWholeNumber) || !items.every((triple) => triple.every(isWholeNumber))) throw new Error(failure);
  const config: DtuDecoderConfig = { deviceType, tasks: tasks as number[], items };
  const code = [
    '// 同一设备、同一轮分包：[{fPort:33, bytes:"HEX字符串或字节数组"}, ...]',
    '// 无轮次编号：超时丢弃残包，勿混合不同轮次；修改配置后重新生成。',
    '// 返回 data[任务ID][十进制地址]；失败值 null，未收齐返回 missing。',
    '// 03/04 按无符号16位解析；不推测浮点、正负号或倍率。',
    'function decodeUplinkPackets(packets) {',
    '  // items: [任务列表索引, 地址, 字节数]',
    `  const CONFIG = ${JSON.stringify(config)};`,
    DECODER_BODY + '}',
    '',
  ].join('\n');
  return { code, decode: (packets) => decodeDtuRoundUplinks(config, packets) };
}
