// The configuration page's side of the link tests: opening the dialog, starting
// the LoRaWAN and script tests with their guards and toasts, and the values the
// dialog and the layout are handed. Serves the serial and the Bluetooth LE page.
import { isDeviceNotAnsweringError } from '@/utils/errors';
import { nextTick, ref } from 'vue';
import { ScriptPort } from '@/devices/model/enums';
import type { DtuRoundResult } from '@/devices/model/dtuRoundRecords';
import type { Toasts } from './channelScanActions';
import { isCombined } from './dtuRoundPreview';
import { scriptLinkState } from '@/devices/workingCopy';

type Tree = {
  info?: { dev_type?: unknown } | null;
  script?: unknown;
  dtu_round?: { mode?: unknown } | null;
  link_test?: { lorawan?: { status?: string; rssi?: number; snr?: number }; script?: { status?: string } } | null;
} | null | undefined;

/** The part of a session store the link tests use. */
export interface LinkTestStore {
  connected: boolean;
  protocolParam: object | null;
  lorawanLinkTest(): Promise<boolean>;
  scriptLinkTest(): Promise<boolean>;
  resetLinkTestState(): void;
  dtuRoundTest(index?: number): Promise<DtuRoundResult>;
  cancelDtuRoundTest?(): void;
}

export type LinkTestMode = 'lorawan' | 'script';

const treeOf = (store: LinkTestStore) => store.protocolParam as Tree;

/** Some slot past the heartbeat slot is open on a serial port (a missing port counts as RS485). */
export function hasEnabledScript(working: Tree, device: Tree): boolean {
  const list = Array.isArray(working?.script) && working.script.length > 0 ? working.script : device?.script;
  if (!Array.isArray(list)) return false;
  return list.some((slot, i) => {
    const s = slot as { is_open?: unknown; port?: unknown } | null;
    return i > 0 && !!s?.is_open && Number(s.port ?? ScriptPort.RS485) !== ScriptPort.LORA;
  });
}

/** The status the layout's network test button shows. */
export function lorawanTestStatus(device: Tree): 'idle' | 'testing' | 'success' | 'failed' {
  const s = device?.link_test?.lorawan?.status;
  return s === 'testing' || s === 'success' || s === 'failed' ? s : 'idle';
}

/** What the layout shows of the last script link test: its state and, for a
 *  mixed result, how many of the shown slots succeeded. */
interface ScriptTestState {
  state: ReturnType<typeof scriptLinkState>;
  successes: number;
  total: number;
}

export function scriptTestState(device: Tree): ScriptTestState {
  const rec = device?.link_test?.script as { items?: unknown } | undefined;
  const items = (Array.isArray(rec?.items) ? rec.items : []) as Array<{ visible?: unknown; status?: unknown } | null>;
  const shown = items.filter((it) => !!it?.visible);
  return {
    state: scriptLinkState(device?.link_test),
    successes: shown.filter((it) => it?.status === 'success').length,
    total: shown.length,
  };
}

export function signalInfo(device: Tree): { rssi: number; snr: number } | null {
  const rec = device?.link_test?.lorawan;
  return rec?.status === 'success' ? { rssi: Number(rec.rssi ?? 0), snr: Number(rec.snr ?? 0) } : null;
}

export function createLinkTestActions(
  store: LinkTestStore,
  notify: Toasts,
  t: (key: string) => string,
  working: () => Tree,
) {
  const dialogOpen = ref(false);
  const dialogMode = ref<LinkTestMode>('lorawan');

  const anyTesting = (): boolean => {
    const rec = treeOf(store)?.link_test;
    return rec?.lorawan?.status === 'testing' || rec?.script?.status === 'testing';
  };

  async function runLorawanLinkTest(): Promise<void> {
    if (!store.connected) {
      notify.warning(t('config.link_test_connect_first'));
      return;
    }
    if (anyTesting()) {
      notify.warning(t('config.link_test_running'));
      return;
    }
    try {
      store.resetLinkTestState();
      const ok = await store.lorawanLinkTest();
      if (!ok && treeOf(store)?.link_test?.lorawan?.status !== 'canceled') notify.warning(t('config.link_test_failed_desc'));
    } catch (error) {
      notify.error(isDeviceNotAnsweringError(error) ? t('config.device_not_answering') : t('config.link_test_failed_send'));
    }
  }

  async function runScriptLinkTest(): Promise<void> {
    // A Combined plan is tested by the dialog's collection round instead.
    if (isCombined(working()) || isCombined(treeOf(store))) return;
    if (!store.connected) {
      notify.warning(t('config.link_test_connect_first'));
      return;
    }
    if (anyTesting()) {
      notify.warning(t('config.link_test_running'));
      return;
    }
    if (!hasEnabledScript(working(), treeOf(store))) return;
    try {
      store.resetLinkTestState();
      const ok = await store.scriptLinkTest();
      const status = treeOf(store)?.link_test?.script?.status;
      if (!ok && status !== 'testing' && status !== 'canceled') notify.warning(t('config.link_test_script_failed_desc'));
    } catch (error) {
      notify.error(isDeviceNotAnsweringError(error) ? t('config.device_not_answering') : t('config.link_test_failed_send'));
    }
  }

  async function openLinkTest(mode: LinkTestMode): Promise<void> {
    dialogMode.value = mode;
    dialogOpen.value = true;
    await nextTick();
    await (mode === 'lorawan' ? runLorawanLinkTest() : runScriptLinkTest());
  }

  /** Props of LinkTestDialog, apart from modelValue and initialMode. */
  function bindings() {
    const device = treeOf(store);
    return {
      roundConfig: working() ?? null,
      roundSavedConfig: device ?? null,
      runRoundTest: (index: number) => store.dtuRoundTest(index),
      cancelRoundTest: store.cancelDtuRoundTest ? () => store.cancelDtuRoundTest!() : null,
      hasEnabledScript: hasEnabledScript(working(), device),
      lorawanResult: device?.link_test?.lorawan ?? null,
      scriptResult: device?.link_test?.script ?? null,
    };
  }

  return { dialogOpen, dialogMode, openLinkTest, runLorawanLinkTest, runScriptLinkTest, bindings };
}
