// The serial store's auto-detection: the native side probes the ports and
// streams what it finds; the store keeps the candidates of its own run.
import { ref, type Ref } from 'vue';
import { t } from '../../i18n';
import { logger } from '../../logger';
import {
  DataSource,
  transportApi,
  type SerialAutoDetectCandidatePayload,
  type SerialAutoDetectCompletePayload,
  type SerialAutoDetectPortsPayload,
  type Unlisten,
} from '../../platform/transport';
import { notify } from '../../ui/notify';
import { toNativeSerialConfig, type SerialLine } from '../../utils/serialLine';
import { failureText, findListedPort, sleep, textOr } from './helpers';

export const AUTO_DETECT_STOP_WAIT_MS = 3000;
export const AUTO_DETECT_POLL_MS = 60;
const AUTO_DETECT_SETTLE_MS = 100;
const AUTO_DETECT_CONCURRENCY = 4;

const NO_DEVICE_FALLBACK = '未探测到匹配设备，请检查连接或端口占用。';

/** A device found by the auto-detection: the candidate event without its session. */
export type AutoDetectCandidate = Omit<SerialAutoDetectCandidatePayload, 'sessionId'>;

function toCandidate(p: SerialAutoDetectCandidatePayload): AutoDetectCandidate {
  const candidate: AutoDetectCandidate = {
    port: p.port,
    baud: p.baud,
    dataBits: p.dataBits,
    stopBits: p.stopBits,
    parityBits: p.parityBits,
    devEui: p.devEui,
  };
  if (p.deviceType !== undefined && p.deviceType !== null) candidate.deviceType = p.deviceType;
  if (p.deviceModel !== undefined && p.deviceModel !== null) candidate.deviceModel = p.deviceModel;
  return candidate;
}

interface AutoDetectionContext {
  serialCfg: Ref<SerialLine>;
  /** No run starts (safe-bound start, a connected link, exclusive use). */
  blocked: () => boolean;
  setPorts: (list: readonly string[]) => void;
  selectConfiguredPort: (list: readonly string[]) => string;
  /** Clears what the store shows of a device; a run starts and ends with no device. */
  clearDevice: () => void;
}

export function createAutoDetection(ctx: AutoDetectionContext) {
  const autoDetecting = ref(false);
  const autoDetectCanceling = ref(false);
  const autoDetectCandidates = ref<AutoDetectCandidate[]>([]);
  /** The ports the running detection probes; null while it probes every port (or none runs). */
  const autoDetectScope = ref<string[] | null>(null);
  let cancelRequested = false;

  /** Drops candidates whose port is no longer listed. */
  function pruneCandidates(list: readonly string[]): void {
    const kept = autoDetectCandidates.value.filter((c) => findListedPort(c.port, list) !== null);
    if (kept.length !== autoDetectCandidates.value.length) autoDetectCandidates.value = kept;
  }

  /**
   * One detection run. `only`: probe just the given ports (ports that have
   * just appeared) and keep what is listed for the others. Answers true when
   * the run ended by itself, false when it did not start or was cancelled.
   */
  async function startAutoDetect(
    options: { ports?: string[] | null; bauds?: number[] | null; silent?: boolean; only?: boolean } = {},
  ): Promise<boolean> {
    if (autoDetecting.value || ctx.blocked()) return false;
    const silent = options.silent ?? false;
    const only = (options.only ?? false) && Array.isArray(options.ports) && options.ports.length > 0;
    const probed = new Set(only ? options.ports : []);
    let ranToEnd = false;
    autoDetecting.value = true;
    autoDetectScope.value = only ? [...probed] : null;
    cancelRequested = false;
    // A full run starts from an empty list; a run over a few ports forgets only
    // what those ports answered before, since they are asked again.
    autoDetectCandidates.value = only ? autoDetectCandidates.value.filter((c) => !probed.has(c.port)) : [];
    ctx.clearDevice();
    const unlisteners: Unlisten[] = [];
    try {
      await transportApi.cancelSerialAutoDetect().catch(() => undefined);
      await transportApi.disconnectTransport(DataSource.Serial).catch(() => undefined);
      await sleep(AUTO_DETECT_SETTLE_MS);

      // Events may arrive before the command answers with the session id:
      // they are kept in arrival order until the id is known.
      let sessionId: number | null = null;
      const keptPorts: SerialAutoDetectPortsPayload[] = [];
      const keptCandidates: SerialAutoDetectCandidatePayload[] = [];
      const keptCompleted = new Set<number>();
      let complete!: () => void;
      const completed = new Promise<void>((resolve) => (complete = resolve));

      const applyPorts = (p: SerialAutoDetectPortsPayload) => {
        if (cancelRequested) return;
        const list = Array.isArray(p.ports) ? p.ports : [];
        ctx.setPorts(list);
        ctx.selectConfiguredPort(list);
        pruneCandidates(list);
      };
      const applyCandidate = (p: SerialAutoDetectCandidatePayload) => {
        if (cancelRequested) return;
        const candidate = toCandidate(p);
        const list = [...autoDetectCandidates.value];
        const at = list.findIndex((c) => c.port === candidate.port);
        if (at >= 0) list[at] = candidate;
        else list.push(candidate);
        autoDetectCandidates.value = list;
      };

      unlisteners.push(
        await transportApi.onSerialAutoDetectPorts((p) => {
          if (sessionId === null) keptPorts.push(p);
          else if (p.sessionId === sessionId) applyPorts(p);
        }),
      );
      unlisteners.push(
        await transportApi.onSerialAutoDetectCandidate((p) => {
          if (sessionId === null) keptCandidates.push(p);
          else if (p.sessionId === sessionId) applyCandidate(p);
        }),
      );
      unlisteners.push(
        await transportApi.onSerialAutoDetectComplete((p: SerialAutoDetectCompletePayload) => {
          if (sessionId === null) keptCompleted.add(p.sessionId);
          else if (p.sessionId === sessionId) complete();
        }),
      );

      const id = await transportApi.scanSerialAutoDetectStream(
        toNativeSerialConfig(ctx.serialCfg.value),
        options.ports ?? null,
        options.bauds ?? null,
        AUTO_DETECT_CONCURRENCY,
        only,
      );
      sessionId = id;
      for (const p of keptPorts) if (p.sessionId === id) applyPorts(p);
      for (const p of keptCandidates) if (p.sessionId === id) applyCandidate(p);
      if (keptCompleted.has(id)) complete();
      await completed;
      ranToEnd = !cancelRequested;
      if (autoDetectCandidates.value.length === 0 && !cancelRequested && !silent) {
        notify.warning(textOr(t, 'desktop.serialConnectPanel.noDeviceDetected', NO_DEVICE_FALLBACK));
      }
    } catch (error) {
      console.error('Auto detect failed', error);
      if (!silent) {
        notify.error(failureText(t, 'desktop.serialAssistantPage.connectFailed', error, 'auto detect failed'));
      }
    } finally {
      for (const unlisten of unlisteners) {
        try {
          unlisten();
        } catch {
          // Already gone.
        }
      }
      autoDetecting.value = false;
      autoDetectScope.value = null;
      cancelRequested = false;
      autoDetectCanceling.value = false;
      ctx.clearDevice();
    }
    return ranToEnd;
  }

  function cancelAutoDetect(): void {
    if (!autoDetecting.value) return;
    cancelRequested = true;
    autoDetectCanceling.value = true;
    ctx.clearDevice();
    transportApi.cancelSerialAutoDetect().catch(() => undefined);
  }

  async function stopAutoDetect(waitMs = AUTO_DETECT_STOP_WAIT_MS): Promise<void> {
    if (!autoDetecting.value) return;
    cancelAutoDetect();
    const until = Date.now() + waitMs;
    while (autoDetecting.value && Date.now() < until) await sleep(AUTO_DETECT_POLL_MS);
    if (autoDetecting.value) logger.warn('[SerialStore] stop auto-detect timed out; waiting for backend cleanup');
  }

  function clearAutoDetectCandidates(): void {
    autoDetectCandidates.value = [];
  }

  return {
    state: { autoDetecting, autoDetectCanceling, autoDetectCandidates, autoDetectScope },
    pruneCandidates,
    startAutoDetect,
    cancelAutoDetect,
    stopAutoDetect,
    clearAutoDetectCandidates,
  };
}
