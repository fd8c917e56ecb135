// The configuration page over a serial session: the shared page controller with
// the serial link. What differs from the Bluetooth page is only in the link.
import type { ProtocolParam } from '@/devices/model/protocolParam';
import type { AutoDetectCandidate } from '@/stores/serial';
import type { SerialLine } from '@/utils/serialLine';
import type { EntryStorage } from '@/modules/serialConfigHomeEntry';
import { createConfigPage, type ConfigLink, type LinkReadOptions, type Notifier } from '@/pages/config/configPage';

export type { Notifier } from '@/pages/config/configPage';

/** What the page needs of the serial session store. */
export interface SerialSessionPort {
  readonly connected: boolean;
  readonly linkSilent?: boolean;
  readonly connecting: boolean;
  readonly isInitializing: boolean;
  readonly activeTask: string;
  readonly protocolParam: ProtocolParam | null;
  readonly getDeviceType: number;
  /** Started by the test harness, bound to one port. */
  readonly korvanstepSafeSerialBound?: boolean;
  connectSerial(translate: ((k: string) => string) | null, options: { silent?: boolean }): Promise<boolean>;
  disconnect(): Promise<unknown>;
  wakeAndRead(options: LinkReadOptions): Promise<boolean>;
  readAll(options: LinkReadOptions): Promise<boolean>;
  writeConfig(param: ProtocolParam): Promise<{ changed: boolean; count: number }>;
  reboot(): Promise<boolean>;
  factoryReset(): Promise<boolean>;
  clearProtocolSnapshot(): void;
  runPostReadStartupSequence(): Promise<unknown>;
  rtuRelayControl(channel: number, action: number): Promise<unknown>;
  buildWriteCommands(param: ProtocolParam): string[];
  cancelCurrentTask(): void;
  readonly serialCfg: SerialLine;
  readonly ports: readonly string[];
  readonly autoDetectCandidates: readonly AutoDetectCandidate[];
  startAutoDetect(options: { ports?: string[] | null; bauds?: number[] | null; silent?: boolean; only?: boolean }): Promise<boolean>;
  stopAutoDetect(waitMs?: number): Promise<void>;
  connectSerialCandidate(candidate: AutoDetectCandidate, translate: null, options: { silent?: boolean }): Promise<boolean>;
}

/** How long an entry waits for a search that is still ending before it connects. */
const DETECTION_STOP_WAIT_MS = 1800;

/**
 * The device looked for from the configuration page: first on the configured
 * port at the configured rate, then on every port (that one first) at the
 * usual rates. Each search connects only when exactly one device answers.
 */
async function detectAndConnect(serial: SerialSessionPort): Promise<boolean> {
  await serial.stopAutoDetect(DETECTION_STOP_WAIT_MS);
  const configured = serial.serialCfg.port.trim();
  const search = async (ports: string[] | null, bauds: number[] | null, only: boolean, silent: boolean) => {
    await serial.startAutoDetect({ ports, bauds, silent, only });
    const found = serial.autoDetectCandidates.filter((c) => !only || ports?.includes(c.port));
    if (found.length !== 1) return false;
    return serial.connectSerialCandidate({ ...found[0] }, null, { silent: true });
  };
  if (await search(configured ? [configured] : null, [serial.serialCfg.baud], configured !== '', true)) return true;
  if (serial.connected) return true;
  const all = configured ? [configured, ...serial.ports.filter((p) => p !== configured)] : [...serial.ports];
  return search(all.length > 0 ? all : null, null, false, false);
}

interface PageDeps {
  serial: SerialSessionPort;
  t: (key: string, params?: Record<string, unknown>) => string;
  notify: Notifier;
  storage: EntryStorage;
  isClassic: () => boolean;
  goHome: (replace?: boolean) => Promise<unknown>;
  /** The page's route is the current one. */
  onRoute: () => boolean;
  isCancelled: (error: unknown) => boolean;
  logger: { warn(...a: unknown[]): void; error(...a: unknown[]): void };
  /** Returns the layout to its first section. */
  resetLayout?: () => unknown;
  now?: () => number;
  wait?: (ms: number) => Promise<void>;
}

/** The serial session seen as a configuration link. */
function serialLink(serial: SerialSessionPort, isCancelled: (error: unknown) => boolean): ConfigLink {
  return {
    kind: 'serial',
    get connected() {
      return serial.connected;
    },
    get connecting() {
      return serial.connecting;
    },
    get silent() {
      return serial.linkSilent === true;
    },
    get initializing() {
      return serial.isInitializing;
    },
    get activeTask() {
      return serial.activeTask;
    },
    get protocolParam() {
      return serial.protocolParam;
    },
    get deviceType() {
      return serial.getDeviceType;
    },
    wakeAndRead: (o) => serial.wakeAndRead(o),
    readAll: (o) => serial.readAll(o),
    writeConfig: (p) => serial.writeConfig(p),
    buildWriteCommands: (p) => serial.buildWriteCommands(p),
    reboot: () => serial.reboot(),
    factoryReset: () => serial.factoryReset(),
    disconnect: () => serial.disconnect(),
    clearProtocolSnapshot: () => serial.clearProtocolSnapshot(),
    runPostReadStartupSequence: () => serial.runPostReadStartupSequence(),
    rtuRelayControl: (c, a) => serial.rtuRelayControl(c, a),
    cancel: () => serial.cancelCurrentTask(),
    isCancelled,
    connect: (t, o) => serial.connectSerial(t, o),
    stopDetection: () => serial.stopAutoDetect(DETECTION_STOP_WAIT_MS),
    detectAndConnect: () => detectAndConnect(serial),
    texts: { notConnected: 'desktop.serialAssistantPage.notConnected', readFailed: 'msg.read_failed', readSuccess: 'msg.read_success' },
    lenientLeave: false,
  };
}

export function createSerialConfigPage(deps: PageDeps) {
  const { serial, isCancelled, ...rest } = deps;
  return createConfigPage({
    stayAfterOwnDisconnect: () => serial.korvanstepSafeSerialBound === true,
    ...rest,
    link: serialLink(serial, isCancelled),
  });
}

