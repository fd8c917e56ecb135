// LoRaWAN and script link tests. At most one runs at a time; each has its own
// local time limit besides the request's, and both clean up on every exit.
import { hasUsableDtuRoundCapabilities, script_count_for_type, supports_dtu_round } from '../../devices/capabilities';
import { ScriptPort } from '../../devices/model/enums';
import { LinkTest, type ProtocolParam } from '../../devices/model/protocolParam';
import { Command } from '../commands';
import {
  LINK_TEST_BUSY_RETRY_DELAY_MS,
  LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS,
  LORAWAN_LINK_TEST_TIMEOUT_MS,
  PT_STATE_BUSY,
  SCRIPT_LINK_TEST_MIN_TIMEOUT_MS,
  SCRIPT_LINK_TEST_SEND_GAP_MS,
  SCRIPT_LINK_TEST_GUARD_MS,
  type ProtocolManager,
} from '../engine';
import { build_frame } from '../frame';
import { ensure_script_link_item, type ScriptLinkTestItem } from '../handlers';
import { FOREGROUND_OP_IDLE_WAIT_MS } from '../heartbeat';
import { textToHex } from '../codecs/textUtils';
import { delay } from '../requestQueue';

export const LORAWAN_LINK_TEST_NAME = 'LoRaWAN链路测试';
export const SCRIPT_LINK_TEST_NAME = '脚本/报文链路测试';
export const LORAWAN_LINK_TEST_REQUEST_TIMEOUT_MS = 9000;
const LINK_TEST_DRAIN_SETTLE_MS = 30;

type Status = string;

function ensureLinkTest(model: ProtocolParam): LinkTest {
  if (!model.link_test || typeof model.link_test !== 'object') model.link_test = new LinkTest();
  const defaults = new LinkTest();
  model.link_test.lorawan ??= defaults.lorawan;
  model.link_test.script ??= defaults.script;
  return model.link_test;
}

export function updateLorawanLinkTest(
  engine: ProtocolManager,
  partial: Partial<{ status: Status; rssi: number; snr: number; sf: number; updated_at: number }>,
): void {
  const current = ensureLinkTest(engine.protocol_param).lorawan;
  const merged = { ...current, ...partial };
  engine.protocol_param.link_test.lorawan = {
    status: merged.status || 'idle',
    rssi: merged.rssi ?? 0,
    snr: merged.snr ?? 0,
    sf: merged.sf ?? 0,
    updated_at: merged.updated_at ?? 0,
  };
  engine.notifyParamChange();
}

export function updateScriptLinkTest(
  engine: ProtocolManager,
  partial: Partial<{ status: Status; items: ScriptLinkTestItem[]; updated_at: number }>,
): void {
  const current = ensureLinkTest(engine.protocol_param).script;
  const merged = { ...current, ...partial };
  engine.protocol_param.link_test.script = {
    status: merged.status || 'idle',
    items: Array.isArray(merged.items) ? merged.items : [],
    updated_at: merged.updated_at ?? 0,
  };
  engine.notifyParamChange();
}

export function reset_link_test(engine: ProtocolManager): void {
  engine.stopLinkTestTimers();
  engine.active_link_test = null;
  engine.protocol_param.link_test = new LinkTest();
  engine.notifyParamChange();
}

/** Clear the pipeline and wait until the engine is idle, so no earlier reply reaches the test. */
async function prepareLinkTestQueue(engine: ProtocolManager, name: string): Promise<void> {
  engine.clear_pipeline();
  if (!(await engine.wait_for_idle(FOREGROUND_OP_IDLE_WAIT_MS))) throw new Error(`${name}等待旧队列结束超时`);
  await delay(LINK_TEST_DRAIN_SETTLE_MS);
}

// ---- LoRaWAN ----

function stopLorawanTimer(engine: ProtocolManager): void {
  if (engine.lorawan_link_test_timer !== null) clearTimeout(engine.lorawan_link_test_timer);
  engine.lorawan_link_test_timer = null;
}

function failLorawan(engine: ProtocolManager): void {
  const now = Date.now();
  updateLorawanLinkTest(engine, { status: 'failed', updated_at: now });
  engine.lorawan_link_test_quarantine_until = now + LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
}

async function execute_lorawan_link_test(engine: ProtocolManager, attempts: number): Promise<boolean> {
  if (engine.active_link_test) {
    engine.warn('已有链路测试正在执行，忽略本次 LoRaWAN 链路测试');
    return false;
  }
  engine.active_link_test = 'lorawan';
  const heartbeatRan = engine.heartbeat.running;
  engine.stop_heartbeat();
  try {
    await prepareLinkTestQueue(engine, LORAWAN_LINK_TEST_NAME);
    if (engine.active_link_test !== 'lorawan' || engine.protocol_terminated) return false;
    updateLorawanLinkTest(engine, { status: 'testing', rssi: 0, snr: 0, sf: 0, updated_at: Date.now() });

    const wait = engine.lorawan_link_test_quarantine_until - Date.now();
    if (wait > 0) {
      engine.info(`LoRaWAN链路测试等待旧回包隔离窗: ${wait}ms`);
      await delay(wait);
      if (engine.active_link_test !== 'lorawan') return false;
    }
    engine.lorawan_link_test_quarantine_until = 0;
    engine.lorawan_link_test_timer = setTimeout(() => {
      engine.lorawan_link_test_timer = null;
      if (engine.active_link_test !== 'lorawan') return;
      engine.warn(`LoRaWAN链路测试本地超时: ${LORAWAN_LINK_TEST_TIMEOUT_MS}ms`);
      failLorawan(engine);
      engine.clear_pipeline();
    }, LORAWAN_LINK_TEST_TIMEOUT_MS);

    const last = Math.min(1, Math.max(0, Math.trunc(Number(attempts) || 0)));
    for (let attempt = 0; attempt <= last; attempt += 1) {
      engine.queue.last_reply_error = null;
      engine.push_command({
        buff: build_frame(Command.Test, [0]),
        sent_command: [Command.Test],
        description: [LORAWAN_LINK_TEST_NAME],
        timeout_ms: LORAWAN_LINK_TEST_REQUEST_TIMEOUT_MS,
        max_retries: 0,
        reply_matcher: { kind: 'lorawan-link-test', cmd: Command.Test },
      });
      const completed = await engine.process_queue({ silent: true });
      if (engine.active_link_test !== 'lorawan') {
        engine.info('LoRaWAN链路测试已被前台操作取消');
        return false;
      }
      if (completed) {
        engine.lorawan_link_test_quarantine_until = Date.now() + LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
        return true;
      }
      if (engine.is_reply_error(Command.Test, PT_STATE_BUSY) && attempt < last) {
        engine.warn(`LoRaWAN链路测试忙，${LINK_TEST_BUSY_RETRY_DELAY_MS}ms 后重试 (${attempt + 1}/${last})`);
        await delay(LINK_TEST_BUSY_RETRY_DELAY_MS);
        continue;
      }
      break;
    }
    failLorawan(engine);
    return false;
  } finally {
    // Every exit, a failed drain included: a stale mark would refuse every later
    // test, and a heartbeat left off would hide a dead device.
    stopLorawanTimer(engine);
    if (engine.active_link_test === 'lorawan') engine.active_link_test = null;
    if (heartbeatRan) engine.start_heartbeat();
  }
}

/** The LoRaWAN test as an operation; the post-read start-up runs it as one of its steps. */
export function run_lorawan_link_test(engine: ProtocolManager, attempts = 1, startup_step = false): Promise<boolean> {
  if (engine.active_link_test) {
    engine.warn('已有链路测试正在执行，忽略本次 LoRaWAN 链路测试');
    return Promise.resolve(false);
  }
  return engine.runProtocolOperation(() => execute_lorawan_link_test(engine, attempts), startup_step, true);
}

// ---- scripts ----

export function getEnabledScriptLinkTestIds(model: ProtocolParam): number[] {
  const count = script_count_for_type(model.info?.dev_type);
  const scripts = Array.isArray(model.script) ? model.script : [];
  const ids: number[] = [];
  scripts.forEach((slot, i) => {
    if (i === 0 || i >= count || !slot || !slot.is_open) return;
    const port = slot.port ?? ScriptPort.RS485;
    if (port !== ScriptPort.LORA) ids.push(i);
  });
  return ids;
}

export function getScriptLinkTestTimeoutMs(model: ProtocolParam): number {
  const n = Math.max(1, getEnabledScriptLinkTestIds(model).length);
  const w = Math.max(0, Number(model.uart?.wait_delay) || 0);
  return Math.max(
    SCRIPT_LINK_TEST_MIN_TIMEOUT_MS,
    Math.ceil(n * (2 * (w + SCRIPT_LINK_TEST_SEND_GAP_MS) + 500) + SCRIPT_LINK_TEST_GUARD_MS),
  );
}

export function getScriptLinkTestSendHex(model: ProtocolParam, slot: number): string {
  const entry = model.script?.[slot];
  const hex = String(entry?.hex ?? '').replace(/\s+/g, '').toLowerCase();
  if (hex) return hex;
  return textToHex(entry?.script ?? '').toLowerCase();
}

export function buildPendingScriptLinkTestItems(model: ProtocolParam, now = Date.now()): ScriptLinkTestItem[] {
  const ids = getEnabledScriptLinkTestIds(model);
  const length = ids.length > 0 ? Math.max(...ids) + 1 : 0;
  const items: ScriptLinkTestItem[] = [];
  for (let i = 0; i < length; i += 1) {
    const enabled = ids.includes(i);
    items.push({
      recv: '',
      send: enabled ? getScriptLinkTestSendHex(model, i) : '',
      port: enabled ? (model.script[i].port ?? ScriptPort.RS485) : ScriptPort.RS485,
      status: 'idle',
      reason: '',
      visible: false,
      updated_at: enabled ? now : 0,
    });
  }
  return items;
}

const scriptItems = (model: ProtocolParam): ScriptLinkTestItem[] | null => {
  const script = model.link_test?.script;
  if (!script) return null;
  if (!Array.isArray(script.items)) script.items = [];
  return script.items as ScriptLinkTestItem[];
};

export function finishScriptLinkTestTimeout(engine: ProtocolManager, reason = 'no_response', force = false): void {
  const model = engine.protocol_param;
  const items = scriptItems(model);
  if (!items) return;
  let ids = getEnabledScriptLinkTestIds(model);
  if (ids.length === 0) ids = items.map((_, i) => i).filter((i) => i > 0);
  const now = Date.now();
  for (const id of ids) {
    const item = ensure_script_link_item(items, id);
    if (item.status === 'success') continue;
    if (item.status === 'failed' && !force) continue;
    Object.assign(item, { status: 'failed', reason, visible: true, updated_at: now });
  }
  const considered = ids.map((id) => items[id]).filter((it) => it && (it.visible || it.send || it.recv));
  const allSucceeded = considered.length > 0 && considered.every((it) => it.status === 'success');
  model.link_test.script.status = allSucceeded ? 'success' : 'failed';
  model.link_test.script.updated_at = now;
  engine.notifyParamChange();
}

export function isScriptLinkTestFinished(engine: ProtocolManager): boolean {
  const model = engine.protocol_param;
  const items = scriptItems(model);
  const ids = getEnabledScriptLinkTestIds(model);
  if (!items || ids.length === 0) return false;
  return ids.every((id) => items[id]?.status === 'success' || items[id]?.status === 'failed');
}

function stopScriptTimer(engine: ProtocolManager): void {
  if (engine.script_link_test_timer !== null) clearTimeout(engine.script_link_test_timer);
  engine.script_link_test_timer = null;
}

export function completeScriptLinkTestIfFinished(engine: ProtocolManager): void {
  if (!isScriptLinkTestFinished(engine)) return;
  stopScriptTimer(engine);
  const model = engine.protocol_param;
  const items = scriptItems(model)!;
  const failed = getEnabledScriptLinkTestIds(model).some((id) => items[id]?.status === 'failed');
  model.link_test.script.status = failed ? 'failed' : 'success';
  model.link_test.script.updated_at = Date.now();
  engine.notifyParamChange();
}

function scriptTestRefused(model: ProtocolParam): boolean {
  // In combined collection the same request would start a collection round instead.
  if (Number(model.dtu_round?.mode) === 1) return true;
  return supports_dtu_round(model) && !hasUsableDtuRoundCapabilities(model);
}

async function execute_script_link_test(engine: ProtocolManager): Promise<boolean> {
  if (scriptTestRefused(engine.protocol_param)) return false;
  if (engine.active_link_test) {
    engine.warn('已有链路测试正在执行，忽略本次脚本/报文链路测试');
    return false;
  }
  engine.active_link_test = 'script';
  const heartbeatRan = engine.heartbeat.running;
  engine.stop_heartbeat();
  try {
    await prepareLinkTestQueue(engine, SCRIPT_LINK_TEST_NAME);
    if (engine.active_link_test !== 'script' || engine.protocol_terminated) return false;
    const timeoutMs = getScriptLinkTestTimeoutMs(engine.protocol_param);
    updateScriptLinkTest(engine, {
      status: 'testing',
      items: buildPendingScriptLinkTestItems(engine.protocol_param),
      updated_at: Date.now(),
    });
    engine.script_link_test_timer = setTimeout(() => {
      engine.script_link_test_timer = null;
      if (engine.active_link_test !== 'script') return;
      finishScriptLinkTestTimeout(engine, 'no_response');
      engine.clear_pipeline();
    }, timeoutMs);

    engine.queue.last_reply_error = null;
    engine.push_command({
      buff: build_frame(Command.Test, [1]),
      sent_command: [Command.Test],
      description: [SCRIPT_LINK_TEST_NAME],
      timeout_ms: timeoutMs,
      max_retries: 0,
      reply_matcher: { kind: 'script-link-test', cmd: Command.Test },
    });
    const completed = await engine.process_queue({ silent: true });
    if (engine.active_link_test !== 'script') {
      engine.info('脚本/报文链路测试已被前台操作取消');
      return false;
    }
    if (completed) return engine.protocol_param.link_test?.script?.status === 'success';
    stopScriptTimer(engine);
    if (engine.is_reply_error(Command.Test, PT_STATE_BUSY)) {
      engine.warn('脚本/报文链路测试终端忙，当前测试命令未执行');
      finishScriptLinkTestTimeout(engine, 'busy', true);
    } else if (engine.last_reply_error?.command === Command.Test) {
      finishScriptLinkTestTimeout(engine, 'not_executed', true);
    } else {
      finishScriptLinkTestTimeout(engine, 'no_response', false);
    }
    return false;
  } finally {
    stopScriptTimer(engine);
    if (engine.active_link_test === 'script') engine.active_link_test = null;
    if (heartbeatRan) engine.start_heartbeat();
  }
}

export function run_script_link_test(engine: ProtocolManager): Promise<boolean> {
  if (engine.active_link_test) {
    engine.warn('已有链路测试正在执行，忽略本次脚本/报文链路测试');
    return Promise.resolve(false);
  }
  return engine.runProtocolOperation(() => execute_script_link_test(engine), false, true);
}
