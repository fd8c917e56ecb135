// The serial store's connection: the serial device session on the link-neutral
// connection, connect and disconnect as the pages ask for them, the native
// transport events, the link found open after a reload, exclusive use of the
// port, the safe start-up gate's commands and the raw access of firmware transfers.
import { ref, type Ref } from 'vue';
import { t } from '../../i18n';
import { logger } from '../../logger';
import {
  DataSource,
  transportApi,
  type ConnectionStatus,
  type SafeSerialBinding,
  type SafeSerialStatus,
  type TransportData,
  type Unlisten,
} from '../../platform/transport';
import { DeviceSession, SERIAL_STORAGE_KEYS, fanOutSessionLogger } from '../../protocol/session';
import { notify } from '../../ui/notify';
import { toNativeSerialConfig, type SerialLine } from '../../utils/serialLine';
import { createExclusiveUse } from '../link/exclusiveUse';
import { browserStorage } from '../link/helpers';
import type { LinkConnection } from '../link/linkConnection';
import { useLogStore } from '../logStore';
import type { AutoDetectCandidate } from './autoDetect';
import { SERIAL_TRANSPORT_KEY } from '../../links/desktopSerialTransport';
import { failureText, portRefusalKind, portRefusalText, textOr } from './helpers';
import { errorText } from '../../utils/errors';
import type { Translate } from './terminal';
import { createTransport } from './transportRegistry';

export const SERIAL_CONNECT_TIMEOUT_MS = 10000;
export const SERIAL_DISCONNECT_TIMEOUT_MS = 7000;
export const SERIAL_CONNECT_TIMEOUT_TEXT = 'serial connect timeout';
export const SERIAL_DISCONNECT_TIMEOUT_TEXT = 'serial disconnect timeout';
const PORTS_AFTER_BIND_MS = 100;

const SCANNING_FALLBACK = '串口扫描正在清理，请稍后重试。';

export interface OtaBridge {
  kind: 'serial';
  wake: () => Promise<boolean>;
  prepareExclusive: () => Promise<void>;
  suspendProtocol: () => void;
  resumeProtocol: () => void;
  sendRaw: (buffer: Uint8Array) => Promise<void>;
  onData: (callback: (chunk: Uint8Array) => void) => () => void;
}

// A close the user (or this app) asked for is no lost link: the engine's
// "device disconnected" warning is held back while it runs, however long it
// takes on a busy machine, and for a moment after it for late link events.
const USER_CLOSE_QUIET_MS = 3000;
let userCloseQuietUntil = 0;
let userClosesRunning = 0;

export function noteUserClose(now = Date.now()): void {
  userCloseQuietUntil = now + USER_CLOSE_QUIET_MS;
}

export function beginUserClose(): void {
  userClosesRunning += 1;
}

export function endUserClose(now = Date.now()): void {
  userClosesRunning = Math.max(0, userClosesRunning - 1);
  noteUserClose(now);
}

/** The toasts of the session, without the lost-link warning of a deliberate close. */
export const sessionNotify: typeof notify = {
  ...notify,
  warning: (message, timeout, position) => {
    if ((userClosesRunning > 0 || Date.now() < userCloseQuietUntil) && message === t('common.disconnect')) {
      logger.info('[SerialStore] link closed on request; no loss warning');
      return undefined as unknown as ReturnType<typeof notify.warning>;
    }
    return notify.warning(message, timeout, position);
  },
};

/** The serial link's session; connects take the native settings of the configured line. */
export function createSerialSession(line: () => SerialLine): DeviceSession {
  return new DeviceSession({
    transport: createTransport(SERIAL_TRANSPORT_KEY),
    logger: fanOutSessionLogger(logger, useLogStore()),
    translate: t,
    notify: sessionNotify,
    storage: browserStorage(),
    storageKeys: SERIAL_STORAGE_KEYS,
    resolveDeviceId: (device) => (typeof device.id === 'string' ? device.id : null),
    resolveDeviceName: (device) => (typeof device.name === 'string' ? device.name : ''),
    buildConnectOptions: (id) => toNativeSerialConfig({ ...line(), port: id }),
  });
}

interface SerialConnectionContext {
  link: LinkConnection;
  serialCfg: Ref<SerialLine>;
  autoDetecting: Readonly<Ref<boolean>>;
  stopAutoDetect: () => Promise<void>;
  resolveConnectPort: () => Promise<string>;
  loadPorts: (translate: Translate) => Promise<void>;
  stopPortWatcher: () => void;
  addSystemLine: (text: string) => void;
  handleTransportData: (payload: TransportData) => void;
  /** The link went down or was closed: scan views and indicators are cleared. */
  clearForLinkDown: () => void;
  /** Clears what the store shows of the device. */
  clearDevice: () => void;
  /** Ends the task state of a disconnect (task, progress). */
  endTasks: () => void;
  ops: {
    wakeDevice: () => Promise<boolean>;
    resetLinkTestState: () => void;
    cancelCurrentTask: () => void;
  };
}

export function createSerialConnection(ctx: SerialConnectionContext) {
  const { link } = ctx;
  let unlistenData: Unlisten | null = null;
  let unlistenStatus: Unlisten | null = null;
  let listenersBound: Promise<void> | null = null;

  /** Why the last connect failed (the native error text); empty after a success. */
  const lastConnectError = ref('');
  const exclusive = createExclusiveUse(takePortForExclusiveUse, () => ctx.clearDevice());

  // ---- native transport events ----

  function handleTransportStatus(payload: ConnectionStatus): void {
    if (!payload || payload.source !== DataSource.Serial) return;
    if (exclusive.active.value || ctx.autoDetecting.value) return;
    const session = link.ensureSession();
    const wentDown = session.isLinkUp() && !payload.connected;
    session.noteNativeLink(!!payload.connected);
    if (wentDown) {
      ctx.addSystemLine('[serial disconnected]');
      ctx.clearForLinkDown();
      void ctx.loadPorts(null);
    }
  }

  function bindTransportListeners(): Promise<void> {
    link.ensureSession();
    if (listenersBound) return listenersBound;
    const binding = (async () => {
      setTimeout(() => void ctx.loadPorts(null), PORTS_AFTER_BIND_MS);
      try {
        unlistenData = await transportApi.onTransportData(ctx.handleTransportData);
        unlistenStatus = await transportApi.onTransportStatus(handleTransportStatus);
      } catch (error) {
        unbindTransportListeners();
        throw error;
      }
    })();
    listenersBound = binding;
    return binding;
  }

  function unbindTransportListeners(): void {
    for (const unlisten of [unlistenData, unlistenStatus]) {
      try {
        unlisten?.();
      } catch {
        // Already gone.
      }
    }
    unlistenData = null;
    unlistenStatus = null;
    listenersBound = null;
  }

  // ---- connect and disconnect ----

  async function connectSerial(translate: Translate = null, options: { silent?: boolean } = {}): Promise<boolean> {
    const silent = options.silent ?? false;
    if (exclusive.active.value) {
      logger.warn('[SerialStore] connect skipped: serial is owned by an exclusive session');
      return false;
    }
    const port = await ctx.resolveConnectPort();
    if (!port) {
      if (translate && !silent) notify.warning(translate('desktop.serialAssistantPage.pleaseSelectPort'));
      return false;
    }
    if (ctx.autoDetecting.value) {
      await ctx.stopAutoDetect();
      if (ctx.autoDetecting.value) {
        logger.warn('[SerialStore] connect skipped: auto-detect backend cleanup is still pending');
        if (translate && !silent) {
          notify.warning(textOr(translate, 'desktop.serialConnectPanel.scanning', SCANNING_FALLBACK));
        }
        return false;
      }
    }
    try {
      await link.connect({
        options: toNativeSerialConfig({ ...ctx.serialCfg.value, port }),
        deviceId: port,
        deviceName: port,
        prepare: bindTransportListeners,
      });
      lastConnectError.value = '';
      ctx.addSystemLine('[connected]');
      if (translate && !silent) notify.success(translate('desktop.serialAssistantPage.connectSuccess'));
      return true;
    } catch (error) {
      lastConnectError.value = errorText(error);
      logger.warn('[SerialStore] connect failed', lastConnectError.value);
      if (translate && !silent) {
        // A refusal names the port and its cause; anything else keeps the library's words.
        notify.error(
          portRefusalKind(lastConnectError.value) === 'other'
            ? failureText(translate, 'desktop.serialAssistantPage.connectFailed', error)
            : portRefusalText(translate, port, lastConnectError.value),
        );
      }
      return false;
    }
  }

  async function connectSerialCandidate(
    candidate: AutoDetectCandidate,
    translate: Translate = null,
    options: { silent?: boolean } = {},
  ): Promise<boolean> {
    const cfg = ctx.serialCfg.value;
    ctx.serialCfg.value = {
      ...cfg,
      port: candidate.port,
      baud: candidate.baud,
      dataBits: candidate.dataBits ?? cfg.dataBits,
      stopBits: candidate.stopBits ?? cfg.stopBits,
      parityBits: candidate.parityBits ?? cfg.parityBits,
    };
    return connectSerial(translate, options);
  }

  async function disconnectSerial(translate: Translate = null): Promise<void> {
    const userClose = link.connected.value;
    if (userClose) beginUserClose();
    try {
      await link.disconnect();
      ctx.ops.resetLinkTestState();
      ctx.clearForLinkDown();
      ctx.ops.cancelCurrentTask();
      ctx.clearDevice();
    } catch (error) {
      if (translate) notify.error(failureText(translate, 'desktop.serialAssistantPage.disconnectFailed', error));
      throw error;
    } finally {
      if (userClose) endUserClose();
      ctx.endTasks();
    }
  }

  const disconnect = (translate: Translate = null) => disconnectSerial(translate);

  async function toggleConnection(translate: Translate): Promise<void> {
    if (link.connecting.value) return;
    if (link.connected.value) await disconnectSerial(translate);
    else await connectSerial(translate);
  }

  // ---- the link found open after a reload ----

  async function syncWithBackend(): Promise<void> {
    try {
      const info = await transportApi.getSerialConnectionInfo();
      if (!info?.connected) return;
      link.ensureSession().noteNativeLink(true);
      if (info.port) ctx.serialCfg.value.port = info.port;
      if (info.baud) ctx.serialCfg.value.baud = info.baud;
      await bindTransportListeners();
    } catch (error) {
      console.error('Failed to sync with backend:', error);
    }
  }

  // ---- exclusive use ----

  async function takePortForExclusiveUse(): Promise<void> {
    ctx.stopPortWatcher();
    if (ctx.autoDetecting.value) await ctx.stopAutoDetect();
    await disconnectSerial(null);
    try {
      if (await transportApi.getTransportStatus(DataSource.Serial)) {
        await transportApi.disconnectTransport(DataSource.Serial).catch(() => undefined);
      }
    } catch {
      // The status is only a hint; the exclusive owner opens the port itself.
    }
    unbindTransportListeners();
    ctx.clearDevice();
  }

  // ---- raw access for firmware transfers ----

  async function sendRaw(buffer: Uint8Array): Promise<void> {
    await link.ensureSession().sendRaw(buffer);
  }

  function getOtaBridge(): OtaBridge {
    return {
      kind: 'serial',
      wake: () => ctx.ops.wakeDevice(),
      prepareExclusive: () => link.ensureSession().prepareProtocolExclusive(),
      suspendProtocol: () => {
        const s = link.ensureSession();
        s.suspendProtocol();
        s.protocolManager?.terminate();
      },
      resumeProtocol: () => link.ensureSession().resumeProtocol(),
      sendRaw: (buffer) => link.ensureSession().sendRaw(buffer),
      onData: (callback) => link.ensureSession().onTransportData(callback),
    };
  }

  // ---- the safe start-up gate ----

  const safeSerial = {
    readSafeSerialStatus: (): Promise<SafeSerialStatus> => transportApi.getKorvanstepSafeSerialStatus(),
    authorizeSafeSerialConnect: (): Promise<SafeSerialBinding> => transportApi.authorizeKorvanstepSafeSerialConnect(),
    revokeSafeSerialConnect: (): Promise<void> => transportApi.revokeKorvanstepSafeSerialConnect(),
  };

  return {
    exclusiveSessionActive: exclusive.active,
    lastConnectError,
    connectSerial,
    connectSerialCandidate,
    disconnectSerial,
    disconnect,
    toggleConnection,
    bindTransportListeners,
    unbindTransportListeners,
    syncWithBackend,
    acquireExclusiveSerialSession: () => exclusive.acquire(),
    releaseExclusiveSerialSession: () => exclusive.release(),
    sendRaw,
    getOtaBridge,
    ...safeSerial,
  };
}
