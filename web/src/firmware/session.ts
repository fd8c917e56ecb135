// One firmware transfer, or one check, of one prepared image over a link lent
// by a device store. While the session holds the link, the protocol engine is
// suspended and the session writes raw bytes and reads the answers itself:
// start frame, enciphered packets stop-and-wait with resends, the device's
// state answers, the reset and the flash wait. `run` never throws: every end
// is a result, and the engine always gets the link back.
import { hexUpper } from './checks';
import {
  OTA_RESET_FRAME,
  OTA_WAKE_FRAME,
  OtaDeviceStatus,
  OtaFrameReader,
  OtaInstruction,
  buildOtaPackets,
  buildOtaStartFrame,
  createPacketEncoder,
  otaStatusText,
  type OtaMessage,
  type OtaPacket,
  type OtaTarget,
  type PreparedOtaImage,
} from './frames';
import { TRANSFER_KEY_MISSING } from './keyPrefix';
import { errorText } from '../utils/errors';

export interface OtaBridge {
  kind: 'serial' | 'bluetooth';
  wake?: () => Promise<boolean>;
  prepareExclusive?: () => Promise<void>;
  suspendProtocol: () => void;
  resumeProtocol: () => void;
  sendRaw: (bytes: Uint8Array) => Promise<void>;
  onData: (listener: (chunk: Uint8Array) => void) => () => void;
  onDisconnect?: (listener: () => void) => () => void;
}

type OtaStage =
  | 'idle'
  | 'preparing'
  | 'sending'
  | 'waiting_flash'
  | 'success'
  | 'finished_without_status'
  | 'latest_version'
  | 'failed';

export interface OtaSessionSnapshot {
  stage: OtaStage;
  busy: boolean;
  progress: number;
  currentBlock: number;
  totalBlocks: number;
  message: string;
  remoteStatus: number | null;
}

type OtaOutcome =
  | 'success'
  | 'finished_without_status'
  | 'latest_version'
  | 'failed'
  | 'check_required'
  | 'check_unknown';

export interface OtaRunResult {
  outcome: OtaOutcome;
  status: number;
  message: string;
  image: PreparedOtaImage;
}

export type OtaLogLevel = 'info' | 'success' | 'warning' | 'error';

export interface OtaSessionOptions {
  bridge: OtaBridge;
  image: PreparedOtaImage;
  onStateChange?: (snapshot: OtaSessionSnapshot) => void;
  onLog?: (level: OtaLogLevel, text: string) => void;
  wakeBeforeStart?: boolean;
  restartOnSuccess?: boolean;
  checkOnly?: boolean;
  /** The transfer key prefix (a setting); needed by transfers, not by checks. */
  keyPrefix?: () => Promise<Uint8Array> | Uint8Array;
}

const OTA_TIMING = Object.freeze({
  startStageMs: 180,
  startPauseMs: 350,
  startAnswerMs: 8000,
  packetAnswerMs: 10000,
  finalPacketAnswerMs: 80000,
  wakeAttempts: 3,
  wakeAnswerMs: 5000,
  wakePauseMs: 500,
  flashTickMs: 200,
  flashPerSectorMs: 550,
  flashExtraSectors: 5,
  flashMinMs: 1000,
  flashGraceMs: 15000,
  inboxSize: 32,
  sendsPerPacket: 3,
});

const TEXT = Object.freeze({
  linkLost: 'OTA 蓝牙连接已断开',
  waitConflict: 'OTA 会话内部等待冲突',
  aborted: 'OTA 会话已中止',
  wakeFailed: 'APP 升级后无法重新唤醒设备',
  restarted: '设备已接收完整固件并重启，本阶段升级完成',
  sessionError: 'OTA 会话异常',
});

interface FlashWaitEstimate {
  sectors: number;
  estimatedSectors: number;
  writeMs: number;
  waitMs: number;
  seconds: number;
}

export function estimateFlashWait(imageSize: number): FlashWaitEstimate {
  const sectors = Math.max(1, Math.ceil(imageSize / 2048));
  const estimatedSectors = sectors + OTA_TIMING.flashExtraSectors;
  const writeMs = estimatedSectors * OTA_TIMING.flashPerSectorMs;
  const waitMs = Math.max(OTA_TIMING.flashMinMs, writeMs);
  return { sectors, estimatedSectors, writeMs, waitMs, seconds: Math.max(1, Math.ceil(waitMs / 1000)) };
}

const IDLE: OtaSessionSnapshot = Object.freeze({
  stage: 'idle',
  busy: false,
  progress: 0,
  currentBlock: 0,
  totalBlocks: 0,
  message: '',
  remoteStatus: null,
}) as OtaSessionSnapshot;

interface Waiter {
  predicate: (m: OtaMessage) => boolean;
  timer: ReturnType<typeof setTimeout>;
  resolve: (m: OtaMessage) => void;
  reject: (e: Error) => void;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const hex = (v: number) => hexUpper(v);

class RunEnd {
  constructor(readonly result: OtaRunResult) {}
}

export class OtaTransferSession {
  private snapshotValue: OtaSessionSnapshot = IDLE;
  private readonly reader: OtaFrameReader;
  private inbox: OtaMessage[] = [];
  private waiter: Waiter | null = null;
  private unsubscribeData: (() => void) | null = null;
  private unsubscribeDisconnect: (() => void) | null = null;
  private disposed = false;
  private disconnected = false;
  private indexedBlockResponses: boolean | null = null;
  private restartAfterReceive = false;
  private restartStatus: number = OtaDeviceStatus.WaitingFlash;
  private flashProgressActual: { current: number; total: number } | null = null;
  private flashInterval: ReturnType<typeof setInterval> | null = null;
  private startStageTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly label: string;

  constructor(private readonly options: OtaSessionOptions) {
    this.reader = new OtaFrameReader((text) => this.log('warning', text));
    this.label = options.image.target === 'bootloader' ? 'Bootloader' : 'APP';
  }

  get snapshot(): OtaSessionSnapshot {
    return this.snapshotValue;
  }

  get isDisposed(): boolean {
    return this.disposed;
  }

  private get bridge(): OtaBridge {
    return this.options.bridge;
  }

  private setSnapshot(patch: Partial<OtaSessionSnapshot>): void {
    this.snapshotValue = { ...this.snapshotValue, ...patch };
    this.options.onStateChange?.(this.snapshotValue);
  }

  private log(level: OtaLogLevel, text: string): void {
    this.options.onLog?.(level, text);
  }

  // ---- receiving and waiting ----

  private receive(chunk: Uint8Array): void {
    if (this.disposed) return;
    for (const message of this.reader.push(chunk)) {
      const waiter = this.waiter;
      if (waiter && waiter.predicate(message)) {
        this.waiter = null;
        clearTimeout(waiter.timer);
        waiter.resolve(message);
        continue;
      }
      this.inbox.push(message);
      if (this.inbox.length > OTA_TIMING.inboxSize) this.inbox.shift();
    }
  }

  private waitForMessage(predicate: (m: OtaMessage) => boolean, timeoutMs: number, timeoutText: string): Promise<OtaMessage> {
    const queued = this.inbox.findIndex(predicate);
    if (queued >= 0) return Promise.resolve(this.inbox.splice(queued, 1)[0]);
    if (this.disposed) return Promise.reject(new Error(TEXT.aborted));
    if (this.disconnected) return Promise.reject(new Error(TEXT.linkLost));
    if (this.waiter) return Promise.reject(new Error(TEXT.waitConflict));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        if (this.waiter?.timer === timer) this.waiter = null;
        reject(new Error(timeoutText));
      }, timeoutMs);
      this.waiter = { predicate, timer, resolve, reject };
    });
  }

  private failWaiter(text: string): void {
    const waiter = this.waiter;
    if (!waiter) return;
    this.waiter = null;
    clearTimeout(waiter.timer);
    waiter.reject(new Error(text));
  }

  // ---- ending ----

  // `own` marks the session's own failures: their status is the result's
  // UnknownError, but the device never said it, so the snapshot shows none.
  private finish(outcome: OtaOutcome, status: number, message: string, own = false): OtaRunResult {
    this.stopFlashInterval();
    const stage: OtaStage =
      outcome === 'success' || outcome === 'finished_without_status' || outcome === 'latest_version' ? outcome : 'failed';
    this.setSnapshot({
      stage,
      busy: false,
      progress: stage === 'failed' ? this.snapshotValue.progress : 100,
      message,
      remoteStatus: own ? null : status,
    });
    this.log(stage === 'failed' ? 'error' : stage === 'finished_without_status' ? 'warning' : 'success', message);
    return { outcome, status, message, image: this.options.image };
  }

  private end(outcome: OtaOutcome, status: number, message: string, own = false): never {
    throw new RunEnd(this.finish(outcome, status, message, own));
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stopFlashInterval();
    if (this.startStageTimer !== null) clearTimeout(this.startStageTimer);
    this.startStageTimer = null;
    this.unsubscribeData?.();
    this.unsubscribeDisconnect?.();
    this.unsubscribeData = this.unsubscribeDisconnect = null;
    try {
      this.bridge.resumeProtocol();
    } catch {
      // The engine may already be gone with its link.
    }
    this.failWaiter(TEXT.aborted);
    this.reader.reset();
    this.inbox = [];
  }

  private stopFlashInterval(): void {
    if (this.flashInterval !== null) clearInterval(this.flashInterval);
    this.flashInterval = null;
  }

  // ---- the run ----

  async run(): Promise<OtaRunResult> {
    try {
      return await this.runSteps();
    } catch (error) {
      if (error instanceof RunEnd) return error.result;
      return this.finish('failed', OtaDeviceStatus.UnknownError, errorText(error, TEXT.sessionError), true);
    } finally {
      this.dispose();
    }
  }

  private async runSteps(): Promise<OtaRunResult> {
    const { image, checkOnly, wakeBeforeStart } = this.options;
    const unknown = OtaDeviceStatus.UnknownError;
    const packets = checkOnly ? [] : buildOtaPackets(image);

    // The key prefix is a setting: without it nothing is sent at all.
    let encode: ((packet: OtaPacket) => Uint8Array) | null = null;
    if (!checkOnly) {
      try {
        if (!this.options.keyPrefix) throw new Error(TRANSFER_KEY_MISSING);
        encode = createPacketEncoder(await this.options.keyPrefix(), image.key);
      } catch (error) {
        const text = errorText(error);
        this.end('failed', unknown, text.startsWith(TRANSFER_KEY_MISSING) ? text : `${TRANSFER_KEY_MISSING}: ${text}`, true);
      }
    }

    if (wakeBeforeStart && this.bridge.wake) {
      this.setSnapshot({ stage: 'preparing', busy: true, message: '正在等待新 APP 启动并唤醒设备' });
      let woke: boolean;
      try {
        woke = await this.bridge.wake();
      } catch (error) {
        this.end('failed', unknown, `${TEXT.wakeFailed}: ${errorText(error)}`, true);
      }
      if (!woke) this.end('failed', unknown, TEXT.wakeFailed, true);
      this.log('success', '新 APP 已运行，设备唤醒成功，继续升级 Bootloader');
    }

    if (this.bridge.prepareExclusive) {
      this.setSnapshot({ stage: 'preparing', busy: true, message: '正在等待当前设备操作结束' });
      try {
        await this.bridge.prepareExclusive();
      } catch (error) {
        this.bridge.resumeProtocol();
        this.end('failed', unknown, `OTA 无法取得设备独占权: ${errorText(error)}`, true);
      }
    }
    if (this.disposed) {
      this.bridge.resumeProtocol();
      this.end('failed', unknown, TEXT.aborted, true);
    }

    this.bridge.suspendProtocol();
    this.unsubscribeData = this.bridge.onData((chunk) => this.receive(chunk));
    if (this.bridge.onDisconnect) {
      this.unsubscribeDisconnect = this.bridge.onDisconnect(() => {
        this.disconnected = true;
        this.failWaiter(TEXT.linkLost);
      });
    }

    try {
      return await this.transfer(packets, encode);
    } catch (error) {
      if (error instanceof RunEnd) throw error;
      if (!this.disposed && this.restartAfterReceive && this.disconnected) {
        return this.finish('success', this.restartStatus, TEXT.restarted);
      }
      return this.finish('failed', unknown, errorText(error, TEXT.sessionError), true);
    }
  }

  private async ownWake(): Promise<void> {
    const n = OTA_TIMING.wakeAttempts;
    for (let i = 1; i <= n; i++) {
      this.setSnapshot({ stage: 'preparing', busy: true, message: `正在等待新 APP 启动并唤醒设备 (${i}/${n})` });
      this.log('info', `APP 升级后重新唤醒设备 (${i}/${n})`);
      try {
        await this.bridge.sendRaw(OTA_WAKE_FRAME);
        const reply = await this.waitForMessage(
          (m) => m.type === 'reply' && (m.command === 0 || m.command === OtaInstruction.WakeOrGetConfig),
          OTA_TIMING.wakeAnswerMs,
          '等待设备唤醒响应超时',
        );
        if (reply.type === 'reply' && reply.code === 0) {
          this.log('success', '新 APP 已运行，设备唤醒成功，继续升级 Bootloader');
          return;
        }
      } catch (error) {
        if (i === n) throw new Error(`${TEXT.wakeFailed}: ${errorText(error, '发送失败')}`);
      }
      if (i < n) await sleep(OTA_TIMING.wakePauseMs);
    }
  }

  private async transfer(packets: OtaPacket[], encode: ((p: OtaPacket) => Uint8Array) | null): Promise<OtaRunResult> {
    const { image, checkOnly, wakeBeforeStart } = this.options;
    if (wakeBeforeStart && !this.bridge.wake) await this.ownWake();

    this.setSnapshot({ busy: true, totalBlocks: image.totalBlocks, currentBlock: 0, progress: 0, message: '', remoteStatus: null });
    this.startStageTimer = setTimeout(() => {
      this.startStageTimer = null;
      if (!this.disposed) this.setSnapshot({ stage: 'preparing', busy: true, message: '正在发送 OTA 元信息' });
    }, OTA_TIMING.startStageMs);
    this.log('info', `发送 1.0 OTA 元信息: target=${image.target} size=${image.fileSize} crc=0x${hex(image.crc)}`);
    let answer: OtaMessage;
    try {
      await sleep(OTA_TIMING.startPauseMs);
      await this.bridge.sendRaw(buildOtaStartFrame(image.param));
      answer = await this.waitForMessage(
        (m) => (m.type === 'reply' && m.command === OtaInstruction.Ota) || m.type === 'ota_meta' || m.type === 'ota_state',
        OTA_TIMING.startAnswerMs,
        '等待 OTA 元信息响应超时',
      );
    } finally {
      if (this.startStageTimer !== null) clearTimeout(this.startStageTimer);
      this.startStageTimer = null;
    }

    if (answer.type === 'reply') {
      if (answer.code !== 0) this.end('failed', answer.code, `设备拒绝 OTA 元信息，错误码 0x${hex(answer.code)}`);
      this.log('success', 'OTA 元信息已写入设备');
    } else if (answer.type === 'ota_meta') {
      const p = image.param;
      const same =
        answer.clear === p.clear && answer.len === p.len && answer.crc === p.crc && answer.key === p.key && answer.target === p.target;
      if (!same) {
        if (p.target === 'bootloader' && answer.target !== 'bootloader') {
          this.end(
            'failed',
            OtaDeviceStatus.UnknownError,
            '设备当前固件未确认 bootloader 升级目标，请先升级到支持 bootloader OTA 的应用版本',
            true,
          );
        }
        this.end('failed', OtaDeviceStatus.UnknownError, '设备返回的 OTA 元信息与发送内容不一致', true);
      }
      this.log('success', `设备已确认 OTA 元信息 (target=${answer.target})`);
      this.indexedBlockResponses = answer.indexedBlockResponses;
    } else if (answer.type === 'ota_state') {
      if (answer.status === OtaDeviceStatus.LatestVersion) {
        this.end('latest_version', answer.status, otaStatusText(answer.status));
      }
      if (answer.status !== OtaDeviceStatus.None) this.end('failed', answer.status, otaStatusText(answer.status));
    }

    if (checkOnly) {
      if (answer.type === 'ota_meta') this.end('check_required', 0, '目标镜像需要升级');
      this.end('check_unknown', 0, '设备未提供完整的镜像检查结果');
    }

    const indexed = (this.indexedBlockResponses ??= false);
    const total = image.totalBlocks;
    this.setSnapshot({ stage: 'sending', busy: true, currentBlock: 0, progress: 0, message: '开始发送固件数据' });

    for (const packet of packets) {
      const n = packet.blockIndex;
      const bytes = encode!(packet);
      const matches = (m: OtaMessage) =>
        m.type === 'ota_state' &&
        (indexed ? m.sectionIndex === packet.sectorIndex && m.packetIndex === packet.packetIndex : m.sectionIndex === null);
      let state: OtaMessage | null = null;
      for (let send = 1; send <= OTA_TIMING.sendsPerPacket && !state; send++) {
        try {
          await this.bridge.sendRaw(bytes);
          const got = await this.waitForMessage(
            matches,
            packet.isFinal ? OTA_TIMING.finalPacketAnswerMs : OTA_TIMING.packetAnswerMs,
            `等待第 ${n} 个 OTA 数据块响应超时`,
          );
          const status = got.type === 'ota_state' ? got.status : 0;
          const checkError =
            status === OtaDeviceStatus.LengthError || status === OtaDeviceStatus.XorError || status === OtaDeviceStatus.HeadError;
          if (checkError && indexed && send < OTA_TIMING.sendsPerPacket) {
            this.log('warning', `第 ${n} 个 OTA 数据块校验失败，重传 ${send}/2`);
            continue;
          }
          state = got;
        } catch (error) {
          if (!indexed || send === OTA_TIMING.sendsPerPacket || this.disposed || this.disconnected) throw error;
          this.log('warning', `第 ${n} 个 OTA 数据块失败：${errorText(error, '发送失败')}，重传 ${send}/2`);
        }
      }
      // Stale indexed answers (a late answer to a resent packet) never match a later packet.
      this.inbox = this.inbox.filter((m) => !(m.type === 'ota_state' && m.sectionIndex !== null));

      const a = (state as Extract<OtaMessage, { type: 'ota_state' }>).status;
      if (
        this.bridge.kind === 'bluetooth' &&
        (a === OtaDeviceStatus.WaitingFlash || a === OtaDeviceStatus.Success) &&
        !packet.isFinal
      ) {
        this.end('failed', a, '固件尚未发送完整，不能确认升级完成');
      }
      if (a === OtaDeviceStatus.None) {
        this.setSnapshot({
          stage: 'sending',
          busy: true,
          currentBlock: n,
          totalBlocks: total,
          progress: Math.round((n * 100) / total),
          message: `已发送 ${n}/${total} 个数据块`,
          remoteStatus: a,
        });
        continue;
      }
      this.log('info', `设备返回 OTA 状态 0x${hex(a)}: ${otaStatusText(a)}`);
      if (a === OtaDeviceStatus.WaitingFlash) {
        if (this.bridge.kind === 'bluetooth') this.restartAfterReceive = true;
        this.restartStatus = a;
        this.log('info', '设备已确认接收完成，发送重启指令以立即进入 Flash 搬运阶段');
        await this.bridge.sendRaw(OTA_RESET_FRAME);
        return this.flashWait(a);
      }
      if (a === OtaDeviceStatus.Success) {
        if (this.options.restartOnSuccess) {
          if (this.bridge.kind === 'bluetooth') this.restartAfterReceive = true;
          this.restartStatus = a;
          this.log('info', '组合升级数据已全部写入，发送统一重启指令');
          await this.bridge.sendRaw(OTA_RESET_FRAME);
        }
        this.log('success', `${this.label} 已收到终端升级成功命令：OTA_STATE(0x91) / SUCCESS(0x22)，本次升级正常结束`);
        return this.finish('success', a, otaStatusText(a));
      }
      if (a === OtaDeviceStatus.LatestVersion) return this.finish('latest_version', a, otaStatusText(a));
      return this.finish('failed', a, otaStatusText(a));
    }
    return this.finish('failed', OtaDeviceStatus.UnknownError, 'OTA 会话提前结束，未收到完成状态', true);
  }

  private async flashWait(status: number): Promise<OtaRunResult> {
    const estimate = estimateFlashWait(this.options.image.fileSize);
    this.log(
      'info',
      `设备进入写 Flash 阶段: 实际扇区=${estimate.sectors}, 估算扇区=${estimate.estimatedSectors}, 单页上限约=${OTA_TIMING.flashPerSectorMs}ms, 预计=${estimate.seconds}s`,
    );
    const started = Date.now();
    const lastBlock = this.snapshotValue.currentBlock;
    const lastTotal = this.snapshotValue.totalBlocks;
    const refresh = () => {
      const actual = this.flashProgressActual;
      const timeShare = Math.min(1, Math.max(0, (Date.now() - started) / estimate.waitMs));
      const actualPercent = actual ? Math.round((actual.current * 100) / actual.total) : 0;
      this.setSnapshot({
        stage: 'waiting_flash',
        busy: true,
        progress: Math.max(this.snapshotValue.progress, Math.round(99 * timeShare), actualPercent),
        currentBlock: actual ? actual.current : lastBlock,
        totalBlocks: actual ? actual.total : lastTotal,
        message: actual
          ? `设备正在写入 Flash (${actual.current}/${actual.total})，预计约 ${estimate.seconds} 秒`
          : `设备正在写入 Flash，预计约 ${estimate.seconds} 秒`,
        remoteStatus: status,
      });
    };
    this.setSnapshot({ stage: 'waiting_flash', busy: true, progress: 0, currentBlock: lastBlock, totalBlocks: lastTotal });
    refresh();
    this.flashInterval = setInterval(refresh, OTA_TIMING.flashTickMs);
    const deadline = started + estimate.waitMs + OTA_TIMING.flashGraceMs;
    const timeoutText = '等待 OTA 最终状态超时，未收到设备升级完成包';
    let final: Extract<OtaMessage, { type: 'ota_state' }>;
    try {
      for (;;) {
        const remaining = deadline - Date.now();
        if (remaining <= 0) throw new Error(timeoutText);
        const m = await this.waitForMessage((x) => x.type === 'ota_progress' || x.type === 'ota_state', remaining, timeoutText);
        if (m.type === 'ota_progress') {
          this.flashProgressActual = { current: Math.max(0, m.current), total: Math.max(1, m.total) };
          this.log('info', `收到 Flash 搬运进度 ${m.current}/${m.total}`);
          refresh();
          continue;
        }
        if (m.type !== 'ota_state' || m.status === OtaDeviceStatus.WaitingFlash || m.status === OtaDeviceStatus.None) continue;
        final = m;
        break;
      }
    } catch (error) {
      this.stopFlashInterval();
      if (!this.disposed && this.restartAfterReceive && this.disconnected) {
        return this.finish('success', this.restartStatus, TEXT.restarted);
      }
      this.log(
        'warning',
        `${this.label} 等待终端升级成功命令超时：未收到 OTA_STATE(0x91) / SUCCESS(0x22)。${errorText(error)}，按预计时间结束升级等待`,
      );
      return this.finish('finished_without_status', OtaDeviceStatus.WaitingFlash, '设备升级结束');
    }
    this.stopFlashInterval();
    if (final.status === OtaDeviceStatus.Success) {
      this.log('success', `${this.label} 已收到终端升级成功命令：OTA_STATE(0x91) / SUCCESS(0x22)`);
      return this.finish('success', final.status, otaStatusText(final.status));
    }
    this.log('info', `${this.label} 写 Flash 阶段收到 OTA 最终状态 0x${hex(final.status)}: ${otaStatusText(final.status)}`);
    return this.finish(
      final.status === OtaDeviceStatus.LatestVersion ? 'latest_version' : 'failed',
      final.status,
      otaStatusText(final.status),
    );
  }

  /** Asks the device whether it needs this image: "latest", "required" or "unknown". */
  static async check(options: Omit<OtaSessionOptions, 'checkOnly'>): Promise<OtaCheckAnswer> {
    const session = new OtaTransferSession({ ...options, checkOnly: true, image: withoutClear(options.image) });
    return checkAnswer(await session.run());
  }
}

type OtaCheckAnswer = 'latest' | 'required' | 'unknown';
export type OtaCheckState = OtaCheckAnswer | 'checking';

function withoutClear(image: PreparedOtaImage): PreparedOtaImage {
  return Object.freeze({ ...image, param: Object.freeze({ ...image.param, clear: false }) });
}

function checkAnswer(result: OtaRunResult): OtaCheckAnswer {
  if (result.outcome === 'latest_version') return 'latest';
  if (result.outcome === 'check_required') return 'required';
  return 'unknown';
}

interface OtaCheckControl {
  cancelled: () => boolean;
  sessionChanged: (session: OtaTransferSession | null) => void;
}

export const FOREGROUND_HINT_KEY = 'ota.mobile.foreground_hint';

/** Checks each image over a fresh bridge, reporting the map of answers as it grows. */
export async function checkOtaImages(
  images: PreparedOtaImage[],
  bridgeFactory: () => OtaBridge,
  listener: (checks: Partial<Record<OtaTarget, OtaCheckState>>) => void,
  control: OtaCheckControl,
): Promise<Partial<Record<OtaTarget, OtaCheckState>>> {
  const checks: Partial<Record<OtaTarget, OtaCheckState>> = {};
  for (const image of images) {
    if (control.cancelled()) throw new Error(FOREGROUND_HINT_KEY);
    checks[image.target] = 'checking';
    listener({ ...checks });
    const session = new OtaTransferSession({ bridge: bridgeFactory(), image: withoutClear(image), checkOnly: true });
    control.sessionChanged(session);
    try {
      checks[image.target] = checkAnswer(await session.run());
    } catch {
      checks[image.target] = 'unknown';
      session.dispose();
    }
    control.sessionChanged(null);
    if (control.cancelled()) throw new Error(FOREGROUND_HINT_KEY);
    listener({ ...checks });
  }
  return checks;
}
