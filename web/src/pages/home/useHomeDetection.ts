// When the home page looks for devices: on entry (later when the configuration
// page asked for it), when new ports appear, and once more when an entry scan
// found nothing; and what entering and leaving the page starts and stops.
//
// A port that appears is probed on its own, and the devices found on the other
// ports stay listed. A port that appears while a detection runs, or while the
// link is in use, waits for it to end and is probed then, unasked.
import { computed, onActivated, onBeforeUnmount, onDeactivated, onMounted, ref, watch, type ComputedRef } from 'vue';
import type { EntryStorage } from '../../modules/serialConfigHomeEntry';
import { isBrowserMode } from '../../platform/env';
import type { SerialStore } from '../../stores/serial';
import { storageKeys } from '../../utils/storageKeys';

const ENTRY_SCAN_DELAY_MS = 350;
const DELAYED_ENTRY_SCAN_DELAY_MS = 1000;
const RETRY_SCAN_DELAY_MS = 1500;
const NEW_PORT_SCAN_DELAY_MS = 800;

interface HomeDetectionContext {
  serial: SerialStore;
  storage: EntryStorage;
  production: ComputedRef<boolean>;
  loadSafeSerialStatus: () => Promise<void>;
  /** Runs once, on the first entry in production mode. */
  onFirstEntry: () => void;
  /** Runs on leaving; `deactivated` when a kept-alive page was hidden. */
  onLeave: (deactivated: boolean) => void;
}

export function useHomeDetection(ctx: HomeDetectionContext) {
  const { serial } = ctx;
  const homeReady = ref(false);
  const scanScheduled = ref(false);
  let knownPorts: string[] = [];
  let pageActive = false;
  let scanGeneration = 0;
  let scanTimer: ReturnType<typeof setTimeout> | null = null;
  let firstEntryDone = false;
  let entryFromMount = false;
  // Ports that appeared and have not been probed yet, and those already given their one retry.
  const pendingPorts = new Set<string>();
  const retriedPorts = new Set<string>();
  let newPortTimer: ReturnType<typeof setTimeout> | null = null;

  function cancelScheduledScan(): void {
    scanGeneration++;
    if (scanTimer !== null) clearTimeout(scanTimer);
    scanTimer = null;
    scanScheduled.value = false;
  }

  /** The ports without empty names, the configured port first when it is listed. */
  function orderPorts(list: readonly string[]): string[] {
    const names = list.filter((p) => typeof p === 'string' && p.trim() !== '');
    const configured = serial.serialCfg.port;
    if (!configured || !names.includes(configured)) return names;
    return [configured, ...names.filter((p) => p !== configured)];
  }

  async function reloadOrderedPorts(): Promise<string[]> {
    await serial.loadPorts(null);
    return orderPorts(serial.ports);
  }

  async function runSilentDetection(portsToScan?: readonly string[] | null): Promise<void> {
    if (!ctx.production.value) return;
    const list = orderPorts(portsToScan && portsToScan.length ? portsToScan : serial.ports);
    if (list.length === 0) return;
    if (serial.connected || serial.connecting || serial.autoDetecting) return;
    await serial.startAutoDetect({ ports: list, silent: true });
  }

  function cancelNewPortProbe(): void {
    if (newPortTimer !== null) clearTimeout(newPortTimer);
    newPortTimer = null;
  }

  function armNewPortProbe(delayMs: number): void {
    if (isBrowserMode || newPortTimer !== null) return;
    newPortTimer = setTimeout(() => {
      newPortTimer = null;
      void probePendingPorts();
    }, delayMs);
  }

  const linkIdle = computed(
    () => !serial.autoDetecting && !serial.autoDetectCanceling && !serial.connected && !serial.connecting,
  );

  async function probePendingPorts(): Promise<void> {
    if (!homeReady.value || !ctx.production.value) return;
    for (const p of [...pendingPorts]) if (!serial.ports.includes(p)) pendingPorts.delete(p);
    // The scheduled scan covers every port; a running detection or a link in
    // use is waited out (the idle watch below comes back here).
    if (pendingPorts.size === 0 || scanTimer !== null || !linkIdle.value) return;
    const list = orderPorts([...pendingPorts]);
    pendingPorts.clear();
    const ended = await serial.startAutoDetect({ ports: list, silent: true, only: true });
    const listed = (p: string) => serial.ports.includes(p);
    if (!ended) {
      // Cancelled (a connect from a card, leaving the page): asked again later.
      for (const p of list) if (listed(p) && pageActive) pendingPorts.add(p);
      return;
    }
    // A device just plugged in may still be starting: one more try for a port that gave nothing.
    const silent = list.filter((p) => listed(p) && !retriedPorts.has(p) && !serial.autoDetectCandidates.some((c) => c.port === p));
    for (const p of silent) {
      retriedPorts.add(p);
      pendingPorts.add(p);
    }
    if (silent.length > 0) armNewPortProbe(RETRY_SCAN_DELAY_MS);
  }

  function queueNewPorts(fresh: readonly string[]): void {
    for (const p of fresh) {
      pendingPorts.add(p);
      retriedPorts.delete(p);
    }
    armNewPortProbe(NEW_PORT_SCAN_DELAY_MS);
  }

  function scheduleHomeScan(portsToScan: readonly string[], delayMs = ENTRY_SCAN_DELAY_MS, retryOnEmpty = false): void {
    if (isBrowserMode) return;
    cancelScheduledScan();
    const generation = scanGeneration;
    scanScheduled.value = true;
    scanTimer = setTimeout(async () => {
      scanTimer = null;
      scanScheduled.value = false;
      if (generation !== scanGeneration || !homeReady.value) return;
      await runSilentDetection(portsToScan);
      if (!retryOnEmpty || generation !== scanGeneration) return;
      if (serial.connected || serial.autoDetecting || serial.autoDetectCandidates.length > 0) return;
      const list = await reloadOrderedPorts();
      if (list.length > 0 && generation === scanGeneration) scheduleHomeScan(list, RETRY_SCAN_DELAY_MS, false);
    }, delayMs);
  }

  async function enterHomeSerial(): Promise<void> {
    await ctx.loadSafeSerialStatus();
    if (!pageActive) return;
    const delayed = ctx.storage.getItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN) === '1';
    ctx.storage.removeItem(storageKeys.SERIAL_CONFIG_DELAY_HOME_SCAN);
    cancelScheduledScan();
    homeReady.value = false;
    if (!ctx.production.value) {
      knownPorts = [];
      homeReady.value = true;
      return;
    }
    await serial.loadPorts(null);
    if (!pageActive) return;
    knownPorts = [...serial.ports];
    homeReady.value = true;
    if (delayed) scheduleHomeScan(serial.ports, DELAYED_ENTRY_SCAN_DELAY_MS, true);
    else scheduleHomeScan(serial.ports, ENTRY_SCAN_DELAY_MS, false);
    serial.startPortWatcher();
    if (!firstEntryDone) {
      firstEntryDone = true;
      ctx.onFirstEntry();
    }
  }

  function leave(deactivated: boolean): void {
    pageActive = false;
    homeReady.value = false;
    knownPorts = [];
    pendingPorts.clear();
    cancelNewPortProbe();
    cancelScheduledScan();
    serial.stopPortWatcher();
    serial.cancelAutoDetect();
    ctx.onLeave(deactivated);
  }

  // A kept-alive page gets mounted and then activated in the same flush on its
  // first display; the entry step runs once per display, so that activation is
  // not a second entry.
  onMounted(() => {
    pageActive = true;
    entryFromMount = true;
    setTimeout(() => (entryFromMount = false), 0);
    void enterHomeSerial();
  });
  onActivated(() => {
    if (entryFromMount) {
      entryFromMount = false;
      return;
    }
    pageActive = true;
    void enterHomeSerial();
  });
  onDeactivated(() => leave(true));
  onBeforeUnmount(() => leave(false));

  watch(
    () => serial.ports.join('\n'),
    () => {
      const list = [...serial.ports];
      if (!homeReady.value) {
        knownPorts = list;
        return;
      }
      const fresh = list.filter((p) => !knownPorts.includes(p));
      knownPorts = list;
      if (fresh.length > 0) queueNewPorts(fresh);
    },
  );

  // A detection over every port probes the ports that were waiting.
  watch(
    () => serial.autoDetecting && serial.autoDetectScope === null,
    (fullRun) => {
      if (fullRun) for (const p of serial.ports) pendingPorts.delete(p);
    },
  );
  // Ports that appeared while the link was busy are probed once it is free.
  watch(
    () => linkIdle.value && !scanScheduled.value,
    (free) => {
      if (free && pendingPorts.size > 0 && homeReady.value) armNewPortProbe(NEW_PORT_SCAN_DELAY_MS);
    },
  );

  return {
    homeReady,
    scanScheduled,
    inFront: () => pageActive,
    enterHomeSerial,
    scheduleHomeScan,
    cancelScheduledScan,
    reloadOrderedPorts,
  };
}
