// LoRaWAN and script link tests. At most one runs at a time; each has its own
// local time limit besides the request's, and both clean up on every exit.
import { hasUsableDtuRoundCapabilities, script_count_for_type, supports_dtu_round } from '../../devices/capabilities';
import { ScriptPort } from '../../devices/model/enums';
import { LinkTest, type ProtocolParam } from '../../devices/model/protocolParam';
import { Command } from '../../codec/commands';
import { build_frame } from '../frame';
import { ensure_script_link_item, type ScriptLinkTestItem } from '../handlers';
import { FOREGROUND_OP_IDLE_WAIT_MS } from '../heartbeat';
import { textToHex } from '../../utils/bytes';
import { delay } from '../requestQueue';
import { forgetReplyError, type OperationHost } from './host';
import { PT_STATE_BUSY } from './replyErrors';
import { maxOf } from '../../utils/arrays';

const LORAWAN_LINK_TEST_NAME = 'LoRaWAN链路测试';
const SCRIPT_LINK_TEST_NAME = '脚本/报文链路测试';
const LORAWAN_LINK_TEST_REQUEST_TIMEOUT_MS = 9000;
const LINK_TEST_DRAIN_SETTLE_MS = 30;
export const LINK_TEST_BUSY_RETRY_DELAY_MS = 700;
export const LORAWAN_LINK_TEST_TIMEOUT_MS = 12000;
/** After a LoRaWAN test, a result that still arrives answers the old test, not a new one. */
export const LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS = 3000;
export const SCRIPT_LINK_TEST_ATTEMPT_LIMIT = 2;
export const SCRIPT_LINK_TEST_SEND_GAP_MS = 80;
export const SCRIPT_LINK_TEST_GUARD_MS = 3000;
export const SCRIPT_LINK_TEST_MIN_TIMEOUT_MS = 12000;

/** The link test in progress and its local time limits; one per host. */
export class LinkTestState {
  active: 'lorawan' | 'script' | null = null;
  lorawanTimer: ReturnType<typeof setTimeout> | null = null;
  scriptTimer: ReturnType<typeof setTimeout> | null = null;
  /** Until then a LoRaWAN result is a late answer to an earlier test. */
  lorawanQuarantineUntil = 0;

  stopTimers(): void {
    if (this.lorawanTimer !== null) clearTimeout(this.lorawanTimer);
    if (this.scriptTimer !== null) clearTimeout(this.scriptTimer);
    this.lorawanTimer = null;
    this.scriptTimer = null;
  }

  canAcceptLorawanResult(now = Date.now()): boolean {
    return this.active === 'lorawan' && now >= this.lorawanQuarantineUntil;
  }
}

/** The host as the link tests see it. */
export interface LinkTestHost extends OperationHost {
  readonly linkTests: LinkTestState;
}

type ModelHolder = Pick<OperationHost, 'protocol_param'>;

type Status = string;

function ensureLinkTest(model: ProtocolParam): LinkTest {
  if (!model.link_test || typeof model.link_test !== 'object') model.link_test = new LinkTest();
  const defaults = new LinkTest();
  model.link_test.lorawan ??= defaults.lorawan;
  model.link_test.script ??= defaults.script;
  return model.link_test;
}

export function updateLorawanLinkTest(
  host: LinkTestHost,
  partial: Partial<{ status: Status; rssi: number; snr: number; sf: number; updated_at: number }>,
): void {
  const current = ensureLinkTest(host.protocol_param).lorawan;
  const merged = { ...current, ...partial };
  host.protocol_param.link_test.lorawan = {
    status: merged.status || 'idle',
    rssi: merged.rssi ?? 0,
    snr: merged.snr ?? 0,
    sf: merged.sf ?? 0,
    updated_at: merged.updated_at ?? 0,
  };
  host.notifyParamChange();
}

export function updateScriptLinkTest(
  host: LinkTestHost,
  partial: Partial<{ status: Status; items: ScriptLinkTestItem[]; updated_at: number }>,
): void {
  const current = ensureLinkTest(host.protocol_param).script;
  const merged = { ...current, ...partial };
  host.protocol_param.link_test.script = {
    status: merged.status || 'idle',
    items: Array.isArray(merged.items) ? merged.items : [],
    updated_at: merged.updated_at ?? 0,
  };
  host.notifyParamChange();
}

export function reset_link_test(host: LinkTestHost): void {
  host.linkTests.stopTimers();
  host.linkTests.active = null;
  host.protocol_param.link_test = new LinkTest();
  host.notifyParamChange();
}

/** Clear the pipeline and wait until the host is idle, so no earlier reply reaches the test. */
async function prepareLinkTestQueue(host: LinkTestHost, name: string): Promise<void> {
  host.queue.clear_pipeline();
  if (!(await host.queue.wait_for_idle(FOREGROUND_OP_IDLE_WAIT_MS))) throw new Error(`${name}等待旧队列结束超时`);
  await delay(LINK_TEST_DRAIN_SETTLE_MS);
}

// ---- LoRaWAN ----

function stopLorawanTimer(host: LinkTestHost): void {
  if (host.linkTests.lorawanTimer !== null) clearTimeout(host.linkTests.lorawanTimer);
  host.linkTests.lorawanTimer = null;
}

function failLorawan(host: LinkTestHost): void {
  const now = Date.now();
  updateLorawanLinkTest(host, { status: 'failed', updated_at: now });
  host.linkTests.lorawanQuarantineUntil = now + LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
}

async function execute_lorawan_link_test(host: LinkTestHost, attempts: number): Promise<boolean> {
  if (host.linkTests.active) {
    host.logger.warn('已有链路测试正在执行，忽略本次 LoRaWAN 链路测试');
    return false;
  }
  host.linkTests.active = 'lorawan';
  const heartbeatRan = host.heartbeat.running;
  host.heartbeat.stop_heartbeat();
  try {
    await prepareLinkTestQueue(host, LORAWAN_LINK_TEST_NAME);
    if (host.linkTests.active !== 'lorawan' || host.protocol_terminated) return false;
    updateLorawanLinkTest(host, { status: 'testing', rssi: 0, snr: 0, sf: 0, updated_at: Date.now() });

    const wait = host.linkTests.lorawanQuarantineUntil - Date.now();
    if (wait > 0) {
      host.logger.info(`LoRaWAN链路测试等待旧回包隔离窗: ${wait}ms`);
      await delay(wait);
      if (host.linkTests.active !== 'lorawan') return false;
    }
    host.linkTests.lorawanQuarantineUntil = 0;
    host.linkTests.lorawanTimer = setTimeout(() => {
      host.linkTests.lorawanTimer = null;
      if (host.linkTests.active !== 'lorawan') return;
      host.logger.warn(`LoRaWAN链路测试本地超时: ${LORAWAN_LINK_TEST_TIMEOUT_MS}ms`);
      failLorawan(host);
      host.queue.clear_pipeline();
    }, LORAWAN_LINK_TEST_TIMEOUT_MS);

    const last = Math.min(1, Math.max(0, Math.trunc(Number(attempts) || 0)));
    for (let attempt = 0; attempt <= last; attempt += 1) {
      forgetReplyError(host);
      host.queue.push_command({
        buff: build_frame(Command.Test, [0]),
        sent_command: [Command.Test],
        description: [LORAWAN_LINK_TEST_NAME],
        timeout_ms: LORAWAN_LINK_TEST_REQUEST_TIMEOUT_MS,
        max_retries: 0,
        reply_matcher: { kind: 'lorawan-link-test', cmd: Command.Test },
      });
      const completed = await host.queue.process_queue({ silent: true });
      if (host.linkTests.active !== 'lorawan') {
        host.logger.info('LoRaWAN链路测试已被前台操作取消');
        return false;
      }
      if (completed) {
        host.linkTests.lorawanQuarantineUntil = Date.now() + LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
        return true;
      }
      if (host.queue.is_reply_error(Command.Test, PT_STATE_BUSY) && attempt < last) {
        host.logger.warn(`LoRaWAN链路测试忙，${LINK_TEST_BUSY_RETRY_DELAY_MS}ms 后重试 (${attempt + 1}/${last})`);
        await delay(LINK_TEST_BUSY_RETRY_DELAY_MS);
        continue;
      }
      break;
    }
    failLorawan(host);
    return false;
  } finally {
    // Every exit, a failed drain included: a stale mark would refuse every later
    // test, and a heartbeat left off would hide a dead device.
    stopLorawanTimer(host);
    if (host.linkTests.active === 'lorawan') host.linkTests.active = null;
    if (heartbeatRan) host.heartbeat.start_heartbeat();
  }
}

/** The LoRaWAN test as an operation; the post-read start-up runs it as one of its steps. */
export function run_lorawan_link_test(host: LinkTestHost, attempts = 1, startup_step = false): Promise<boolean> {
  if (host.linkTests.active) {
    host.logger.warn('已有链路测试正在执行，忽略本次 LoRaWAN 链路测试');
    return Promise.resolve(false);
  }
  return host.runProtocolOperation(() => execute_lorawan_link_test(host, attempts), startup_step, true);
}

// ---- scripts ----

function getEnabledScriptLinkTestIds(model: ProtocolParam): number[] {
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
  const length = ids.length > 0 ? maxOf(ids) + 1 : 0;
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

export function finishScriptLinkTestTimeout(host: LinkTestHost, reason = 'no_response', force = false): void {
  const model = host.protocol_param;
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
  host.notifyParamChange();
}

export function isScriptLinkTestFinished(host: ModelHolder): boolean {
  const model = host.protocol_param;
  const items = scriptItems(model);
  const ids = getEnabledScriptLinkTestIds(model);
  if (!items || ids.length === 0) return false;
  return ids.every((id) => items[id]?.status === 'success' || items[id]?.status === 'failed');
}

function stopScriptTimer(host: LinkTestHost): void {
  if (host.linkTests.scriptTimer !== null) clearTimeout(host.linkTests.scriptTimer);
  host.linkTests.scriptTimer = null;
}

export function completeScriptLinkTestIfFinished(host: LinkTestHost): void {
  if (!isScriptLinkTestFinished(host)) return;
  stopScriptTimer(host);
  const model = host.protocol_param;
  const items = scriptItems(model)!;
  const failed = getEnabledScriptLinkTestIds(model).some((id) => items[id]?.status === 'failed');
  model.link_test.script.status = failed ? 'failed' : 'success';
  model.link_test.script.updated_at = Date.now();
  host.notifyParamChange();
}

function scriptTestRefused(model: ProtocolParam): boolean {
  // In combined collection the same request would start a collection round instead.
  if (Number(model.dtu_round?.mode) === 1) return true;
  return supports_dtu_round(model) && !hasUsableDtuRoundCapabilities(model);
}

async function execute_script_link_test(host: LinkTestHost): Promise<boolean> {
  if (scriptTestRefused(host.protocol_param)) return false;
  if (host.linkTests.active) {
    host.logger.warn('已有链路测试正在执行，忽略本次脚本/报文链路测试');
    return false;
  }
  host.linkTests.active = 'script';
  const heartbeatRan = host.heartbeat.running;
  host.heartbeat.stop_heartbeat();
  try {
    await prepareLinkTestQueue(host, SCRIPT_LINK_TEST_NAME);
    if (host.linkTests.active !== 'script' || host.protocol_terminated) return false;
    const timeoutMs = getScriptLinkTestTimeoutMs(host.protocol_param);
    updateScriptLinkTest(host, {
      status: 'testing',
      items: buildPendingScriptLinkTestItems(host.protocol_param),
      updated_at: Date.now(),
    });
    host.linkTests.scriptTimer = setTimeout(() => {
      host.linkTests.scriptTimer = null;
      if (host.linkTests.active !== 'script') return;
      finishScriptLinkTestTimeout(host, 'no_response');
      host.queue.clear_pipeline();
    }, timeoutMs);

    forgetReplyError(host);
    host.queue.push_command({
      buff: build_frame(Command.Test, [1]),
      sent_command: [Command.Test],
      description: [SCRIPT_LINK_TEST_NAME],
      timeout_ms: timeoutMs,
      max_retries: 0,
      reply_matcher: { kind: 'script-link-test', cmd: Command.Test },
    });
    const completed = await host.queue.process_queue({ silent: true });
    if (host.linkTests.active !== 'script') {
      host.logger.info('脚本/报文链路测试已被前台操作取消');
      return false;
    }
    if (completed) return host.protocol_param.link_test?.script?.status === 'success';
    stopScriptTimer(host);
    if (host.queue.is_reply_error(Command.Test, PT_STATE_BUSY)) {
      host.logger.warn('脚本/报文链路测试终端忙，当前测试命令未执行');
      finishScriptLinkTestTimeout(host, 'busy', true);
    } else if (host.queue.last_reply_error?.command === Command.Test) {
      finishScriptLinkTestTimeout(host, 'not_executed', true);
    } else {
      finishScriptLinkTestTimeout(host, 'no_response', false);
    }
    return false;
  } finally {
    stopScriptTimer(host);
    if (host.linkTests.active === 'script') host.linkTests.active = null;
    if (heartbeatRan) host.heartbeat.start_heartbeat();
  }
}

export function run_script_link_test(host: LinkTestHost): Promise<boolean> {
  if (host.linkTests.active) {
    host.logger.warn('已有链路测试正在执行，忽略本次脚本/报文链路测试');
    return Promise.resolve(false);
  }
  return host.runProtocolOperation(() => execute_script_link_test(host), false, true);
}

/** Another foreground operation takes the device: end the running link test. */
export function cancelActiveLinkTest(host: LinkTestHost): void {
  const state = host.linkTests;
  const test = state.active;
  if (!test) return;
  state.stopTimers();
  state.active = null;
  const now = Date.now();
  const linkTest = host.protocol_param.link_test;
  if (linkTest) {
    const record = test === 'lorawan' ? linkTest.lorawan : linkTest.script;
    record.status = 'canceled';
    record.updated_at = now;
    host.notifyParamChange();
  }
  if (test === 'lorawan') state.lorawanQuarantineUntil = now + LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
  host.queue.clear_pipeline();
}
