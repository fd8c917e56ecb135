// The home page's view of the safe start-up gate: its status read once per
// page, the mode it puts the page in, and the harness's open and disconnect.
import { computed, ref, type Ref } from 'vue';
import { logger } from '../../logger';
import { runSafeBoundConfigEntry, type EntryStorage } from '../../modules/serialConfigHomeEntry';
import type { SafeSerialStatus } from '../../platform/transport';
import type { SerialStore } from '../../stores/serial';
import { isTaskCanceledError } from '../../utils/errors';
import { notify } from '../../ui/notify';
import { parityFromName } from '../../utils/serialLine';
import { acceptSafeSerialStatus, unreadableSafeSerialStatus } from './safeSerialStatus';

interface SafeSerialGateContext {
  serial: SerialStore;
  storage: EntryStorage;
  busy: Ref<boolean>;
  translate: (key: string) => string;
  disconnectIfConnected: () => Promise<void>;
  openConfig: () => Promise<unknown>;
}

export function useSafeSerialGate(ctx: SafeSerialGateContext) {
  const { serial } = ctx;
  const status = ref<SafeSerialStatus | null>(null);
  const gateReady = ref(false);
  const mode = computed(() => (gateReady.value ? (status.value?.mode ?? 'invalid') : null));
  const production = computed(() => mode.value === 'production');
  const safeBound = computed(() => mode.value === 'safe-bound');
  const safeEntryRunning = ref(false);
  let statusRead: Promise<void> | null = null;

  function loadSafeSerialStatus(): Promise<void> {
    statusRead ??= (async () => {
      try {
        status.value = acceptSafeSerialStatus(await serial.readSafeSerialStatus());
      } catch (error) {
        logger.warn('Safe serial status unavailable:', error);
        status.value = unreadableSafeSerialStatus();
      }
      const s = status.value;
      if (s.mode === 'safe-bound') {
        serial.korvanstepSafeSerialBound = true;
        const cfg = serial.serialCfg;
        if (s.baud !== null && s.baud !== undefined) cfg.baud = s.baud;
        if (s.dataBits !== null && s.dataBits !== undefined) cfg.dataBits = s.dataBits;
        if (s.stopBits !== null && s.stopBits !== undefined) cfg.stopBits = s.stopBits;
        cfg.parityBits = parityFromName(s.parity);
      }
      gateReady.value = true;
    })();
    return statusRead;
  }

  async function safeOpenConfig(): Promise<void> {
    if (safeEntryRunning.value || !safeBound.value) return;
    safeEntryRunning.value = true;
    ctx.busy.value = true;
    try {
      const result = await runSafeBoundConfigEntry({
        authorize: () => serial.authorizeSafeSerialConnect(),
        applyBinding: (binding) => {
          serial.serialCfg = {
            port: binding.port,
            baud: binding.baud,
            dataBits: binding.dataBits,
            stopBits: binding.stopBits,
            parityBits: parityFromName(binding.parity),
          };
        },
        connect: () => serial.connectSerial(ctx.translate, { silent: true }),
        initialize: () => serial.wakeAndRead({}),
        disconnect: ctx.disconnectIfConnected,
        revoke: () => serial.revokeSafeSerialConnect(),
        isCancelled: isTaskCanceledError,
        storage: ctx.storage,
        navigate: ctx.openConfig,
      });
      if (result.state === 'failed') notify.error(ctx.translate('bluetooth.connect_wake_failed'));
    } finally {
      safeEntryRunning.value = false;
      ctx.busy.value = false;
    }
  }

  /** Closes the link and withdraws the authorisation; the first failure is reported after both ran. */
  async function safeDisconnect(): Promise<void> {
    let failure: unknown = null;
    try {
      await ctx.disconnectIfConnected();
    } catch (error) {
      failure = error;
    }
    try {
      await serial.revokeSafeSerialConnect();
    } catch (error) {
      failure ??= error;
    }
    if (failure !== null) throw failure;
  }

  return { status, gateReady, mode, production, safeBound, safeEntryRunning, loadSafeSerialStatus, safeOpenConfig, safeDisconnect };
}
