// Decoding of Test (0x06) replies: LoRaWAN link-test results and per-slot
// script link-test results. Starting and timing the tests is the engine's.
import type { ProtocolParam } from '../../devices/model/protocolParam';
import { canAcceptLorawanResult, type InstructionHandler } from './context';
import { makeHandler } from './configHandlers';
import { hex_text, type ByteList } from './values';

export interface ScriptLinkTestItem {
  send: string;
  recv: string;
  port: number;
  status: string;
  reason?: string;
  visible: boolean;
  updated_at: number;
  [key: string]: unknown;
}

export function ensure_script_link_item(items: ScriptLinkTestItem[], slot: number): ScriptLinkTestItem {
  while (items.length <= slot) items.push({ recv: '', send: '', port: 0, status: 'idle', visible: false, updated_at: 0 });
  if (typeof items[slot] !== 'object' || items[slot] === null) {
    items[slot] = { recv: '', send: '', port: 0, status: 'idle', visible: false, updated_at: 0 };
  }
  return items[slot];
}

export function reveal_next_script_item(items: ScriptLinkTestItem[], slot: number, now: number): void {
  for (let i = slot + 1; i < items.length; i += 1) {
    const item = items[i];
    if (item && !item.visible && (item.send || item.recv)) {
      item.visible = true;
      item.status = 'testing';
      item.reason = '';
      item.updated_at = now;
      return;
    }
  }
}

export function script_link_overall_status(items: readonly (ScriptLinkTestItem | undefined)[]): string {
  const considered = items.filter((it): it is ScriptLinkTestItem => !!it && (it.visible || !!it.send || !!it.recv));
  if (considered.some((it) => !it.visible)) return 'testing';
  if (considered.length === 0) return 'idle';
  if (considered.some((it) => it.status !== 'success' && it.status !== 'failed')) return 'testing';
  if (considered.every((it) => it.status === 'success')) return 'success';
  if (considered.every((it) => it.status === 'failed')) return 'failed';
  return 'partial';
}

function lorawanValues(d: ByteList): { rssi: number; snr: number; sf: number } | null {
  let at: number;
  if (d[0] === 0 && d.length >= 5) at = 1;
  else if (d[0] !== 1 && d.length >= 4) at = 0;
  else return null;
  const raw = d[at] | (d[at + 1] << 8);
  const snr = d[at + 2];
  return { rssi: raw > 32767 ? raw - 65536 : raw, snr: snr > 127 ? snr - 256 : snr, sf: d[at + 3] };
}

function ensureScriptLinkTest(p: ProtocolParam): ScriptLinkTestItem[] {
  if (!p.link_test) p.link_test = { lorawan: { status: '', rssi: 0, snr: 0, sf: 0, updated_at: 0 }, script: { status: '', items: [], updated_at: 0 } };
  if (!p.link_test.script) p.link_test.script = { status: '', items: [], updated_at: 0 };
  if (!Array.isArray(p.link_test.script.items)) p.link_test.script.items = [];
  return p.link_test.script.items as ScriptLinkTestItem[];
}

export const testHandler: InstructionHandler = makeHandler((ctx, d) => {
  if (d.length === 0) return;
  const lora = lorawanValues(d);
  if (lora) {
    if (ctx.protocol_param.link_test?.lorawan?.status !== 'testing' || !canAcceptLorawanResult(ctx)) {
      ctx.log.warn('[Handler] Ignore stale Lora test result after test ended');
      return;
    }
    ctx.update_protocol_param((p) => {
      p.link_test.lorawan = { ...p.link_test.lorawan, status: 'success', ...lora, updated_at: Date.now() };
    });
    ctx.log.info(`[Handler] Lora test result rssi=${lora.rssi}, snr=${lora.snr}, sf=${lora.sf}`);
    return;
  }
  if (d[0] !== 1 || d.length < 4) return;
  const slot = d[1];
  const port = d[2];
  const direction = d[3];
  const data = hex_text(d.slice(4));
  ctx.update_protocol_param((p) => {
    const items = ensureScriptLinkTest(p);
    const item = ensure_script_link_item(items, slot);
    item.port = port;
    if (direction === 0) {
      if (!item.send) item.send = data;
      return;
    }
    const now = Date.now();
    item.visible = true;
    item.updated_at = now;
    p.link_test.script.updated_at = now;
    item.recv = data;
    item.status = data ? 'success' : 'failed';
    item.reason = data ? '' : 'no_response';
    reveal_next_script_item(items, slot, now);
    p.link_test.script.status = script_link_overall_status(items);
  });
  ctx.log.info(`[Handler] Script test result id=${slot}, port=${port}, dir=${direction === 0 ? 'send' : 'recv'}, data=${data}`);
}, null);
