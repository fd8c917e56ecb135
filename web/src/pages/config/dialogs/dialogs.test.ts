// @vitest-environment jsdom
// The dialogs bound to the serial store as the configuration page binds them,
// with an emulated device behind the fake IPC and fake timers for its delays.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { Quasar } from 'quasar';
import { defineComponent, h, reactive, ref } from 'vue';
import i18n, { setLang } from '@/i18n';
import { notify } from '@/ui/notify';
import { useSerialStore, type SerialStore } from '@/stores/serial';
import { Code } from '../../../../emulator/codes';
import { FakeIpc } from '../../../../tests/support/serial/fakeIpc';
import { EmulatorLink } from '../../../../tests/support/serial/emulatorLink';
import { freshPageArea } from '../../../../tests/support/ui/pageHarness';
import ChannelScanDialog from './ChannelScanDialog.vue';
import LinkTestDialog from './LinkTestDialog.vue';
import ConfirmationDialog from '../../../components/config/ConfirmationDialog.vue';
import { barLook, roundUpHalf } from './channelScanGrid';
import { channelScanBindings, createChannelScanHandlers, type ChannelScanStore } from './channelScanActions';
import { createLinkTestActions, type LinkTestStore } from './linkTestActions';

vi.mock('@/ui/notify', async () => (await import('../../../../tests/support/ui/pageHarness')).notifyModule());

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const key = (k: string) => k;

let ipc: FakeIpc;
let link: EmulatorLink;
let store: SerialStore;
let wrapper: VueWrapper | null = null;

async function connectAndRead(profile: string, arrange: (link: EmulatorLink) => void = () => undefined) {
  ipc = new FakeIpc().install();
  link = new EmulatorLink(ipc, profile);
  arrange(link);
  store = useSerialStore();
  store.serialCfg.port = '/dev/pts/7';
  store.connectSerial(null);
  await advance(0);
  const read = store.wakeAndRead({});
  await advance(15_000);
  expect(await read).toBe(true);
  link.device.requests.length = 0;
}

function mountIn(render: () => ReturnType<typeof h>) {
  wrapper = mount(defineComponent({ setup: () => render }), {
    global: { plugins: [Quasar, i18n] },
    attachTo: document.getElementById('app-area')!,
  });
}

const q = (sel: string) => document.querySelector<HTMLElement>(sel);
const qa = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)];
const click = (sel: string) => q(sel)!.click();
/** The element's words as a reader sees them: one space between separate texts. */
function words(el: Element | null): string {
  if (!el) return '';
  const parts: string[] = [];
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = n.textContent?.trim();
    if (t) parts.push(t);
  }
  return parts.join(' ').replace(/\s+/g, ' ');
}
const text = (sel: string) => words(q(sel));
const requests = (cmd: number, first?: number) =>
  link.device.received().filter((r) => r.cmd === cmd && (first === undefined || r.data[0] === first));

freshPageArea(notify);
beforeEach(() => setLang('en'));
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  store?.disposeRuntime();
  link?.device.stop();
  delete window.__BELVARIN_IPC__;
});

describe('band map', () => {
  function mountScan() {
    const open = ref(true);
    const scanStore = store as unknown as ChannelScanStore;
    const handlers = createChannelScanHandlers(scanStore, notify, key);
    mountIn(() =>
      h(ChannelScanDialog, {
        modelValue: open.value,
        'onUpdate:modelValue': (v: boolean) => (open.value = v),
        ...channelScanBindings(scanStore),
        onStart: handlers.start,
        onStop: handlers.stop,
        onClear: handlers.clear,
      }),
    );
    return open;
  }

  async function setInput(field: string, value: number) {
    const el = q(`[data-testid="channel-scan-${field}"]`)!;
    const input = (el.tagName === 'INPUT' ? el : el.querySelector('input')) as HTMLInputElement;
    input.value = String(value);
    input.dispatchEvent(new Event('input'));
    await advance(0);
  }

  it('starts through busy refusals, fills the grid round by round, and shows history means or latest values', async () => {
    await connectAndRead('sht3x', (l) => (l.device.channelScan.refuseTimes = 2));
    const open = mountScan();
    await advance(0);
    expect(q('[data-testid="channel-scan-placeholder"]')).not.toBeNull();
    await advance(100);
    expect(q('[data-testid="channel-scan-grid"]')).not.toBeNull();

    await setInput('channel_end', 1);
    await setInput('sf_start', 7);
    await setInput('sf_end', 8);
    click('[data-testid="channel-scan-start"]');
    await advance(3_000);
    expect(requests(Code.ChannelScan, 1)).toHaveLength(3);
    expect(requests(Code.ChannelScan, 1)[2].data).toEqual([1, 0, 1, 7, 8]);
    expect(notify.success).toHaveBeenCalledWith('channel_scan.started');
    expect(store.channelScanRunning).toBe(true);
    expect(text('.scan-state')).toBe('Running');

    await advance(1_200);
    const cells = qa('.scan-cell[data-cell]').map((c) => c.dataset.cell);
    expect(cells).toEqual(['0-7', '1-7', '0-8', '1-8']);
    const history = store.channelScanHistory['1-8'];
    const latest = store.channelScanLatest['1-8'];
    const all = store.channelScanResults.filter((r) => r.channel === 1 && r.sf === 8).map((r) => r.rssiAvg);
    expect(all.length).toBeGreaterThan(2);
    expect(history.rssiAvg).toBe(roundUpHalf(all.reduce((a, b) => a + b, 0) / all.length));
    expect(history.rssiAvg).not.toBe(latest.rssiAvg);
    const barHeight = () => q('.scan-cell[data-cell="1-8"] .scan-bar')!.style.height;
    expect(barHeight()).toBe(`${barLook(history).height}px`);
    (q('[data-testid="channel-scan-history"]') as HTMLElement).click();
    await advance(0);
    expect(barHeight()).toBe(`${barLook(store.channelScanLatest['1-8']).height}px`);
    expect(text('[data-testid="channel-scan-round"]')).toMatch(/^Round \d+ · CH\d \/ SF\d$/);

    // Closing leaves the scan running; stop ends it.
    open.value = false;
    await advance(0);
    expect(store.channelScanRunning).toBe(true);
    open.value = true;
    await advance(200);
    click('[data-testid="channel-scan-stop"]');
    await advance(100);
    expect(notify.success).toHaveBeenLastCalledWith('channel_scan.stopped');
    expect(store.channelScanRunning).toBe(false);
    click('[data-testid="channel-scan-clear"]');
    await advance(0);
    expect(qa('.scan-cell[data-cell]:not(.is-empty)')).toHaveLength(0);
    expect(text('[data-testid="channel-scan-average"]')).toBe('Avg RSSI --');
  });

  it('refuses to start without a link and sends nothing', async () => {
    await connectAndRead('sht3x');
    await store.disconnect();
    await advance(100);
    const handlers = createChannelScanHandlers(store as unknown as ChannelScanStore, notify, key);
    await handlers.start({ channelStart: 0, channelEnd: 1, sfStart: 7, sfEnd: 8 });
    expect(notify.warning).toHaveBeenCalledWith('channel_scan.connect_first');
    expect(requests(Code.ChannelScan)).toHaveLength(0);
  });
});

describe('link tests', () => {
  function mountLinkTest(working: () => object | null = () => store.protocolParam) {
    const actions = createLinkTestActions(store as unknown as LinkTestStore, notify, key, working as never);
    mountIn(() =>
      h(LinkTestDialog, {
        modelValue: actions.dialogOpen.value,
        'onUpdate:modelValue': (v: boolean) => (actions.dialogOpen.value = v),
        initialMode: actions.dialogMode.value,
        ...actions.bindings(),
      }),
    );
    return actions;
  }

  it('retries a busy LoRaWAN test once and shows the answer', async () => {
    await connectAndRead('sht3x', (l) => (l.device.lorawanTest.busyTimes = 1));
    const actions = mountLinkTest();
    const run = actions.openLinkTest('lorawan');
    await advance(100);
    expect(text('[data-testid="link-test-lorawan"]')).toContain('Waiting');
    await advance(5_000);
    await run;
    expect(requests(Code.Test)).toHaveLength(2);
    expect(text('[data-testid="link-test-lorawan"]')).toBe('check_circle Success RSSI -60 dBm SNR -10 dB SF 12');
    expect(notify.warning).not.toHaveBeenCalled();
  });

  it('ends a LoRaWAN test without an answer as failed, and a late answer changes nothing', async () => {
    await connectAndRead('sht3x', (l) => (l.device.lorawanTest.answerDelayMs = 12_500));
    mountLinkTest().openLinkTest('lorawan');
    await advance(12_100);
    expect(text('[data-testid="link-test-lorawan"]')).toContain(i18n.global.t('config.link_test_failed_desc'));
    expect(notify.warning).toHaveBeenCalledWith('config.link_test_failed_desc');
    await advance(2_000);
    expect(store.protocolParam?.link_test.lorawan).toMatchObject({ status: 'failed', rssi: 0, snr: 0, sf: 0 });
    expect(text('[data-testid="link-test-lorawan"]')).not.toContain('dBm');
  });

  it('shows each script slot as it reports, with the mixed summary at the end', async () => {
    await connectAndRead('dtu', (l) => {
      l.device.model.set(Code.ItermSwitch, 3, [3, 1]);
      l.device.model.set(Code.ItermScript, 3, [3, 3, 0x01, 0x03]);
      l.device.scriptTest.responses.set(3, []);
    });
    const actions = mountLinkTest();
    void actions.openLinkTest('script');
    await advance(500);
    expect(text('[data-testid="link-test-script-summary"]')).toMatch(/^hourglass_top 1\/2 Success · 1 Testing$/);
    await advance(15_000);
    const rows = qa('[data-testid="link-test-script"] tbody tr').map(words);
    expect(rows).toEqual(['#1 41540d0a00 4f4b check_circle OK', '#3 0103 -- cancel Failed']);
    expect(q('[data-testid="link-test-script-summary"]')!.classList.contains('is-warning')).toBe(true);
    expect(text('[data-testid="link-test-script-summary"]')).toBe('warning 1/2 Success · 1 Failed');
    expect(notify.warning).toHaveBeenCalledWith('config.link_test_script_failed_desc');
  });
});

describe('collection round test', () => {
  const plan = {
    mode: 1,
    period_s: 60,
    revision: 41,
    tasks: [
      { id: 1, port: 0, slave: 1, function: 3, retries: 1, start: 0, count: 32, timeout_ms: 1000 },
      { id: 2, port: 1, slave: 2, function: 3, retries: 0, start: 100, count: 8, timeout_ms: 1000 },
    ],
    fields: [
      { task_id: 1, packet_id: 0, offset: 0, count: 32 },
      { task_id: 2, packet_id: 0, offset: 0, count: 8 },
    ],
  };

  function mountRound(working: () => object | null) {
    const actions = createLinkTestActions(store as unknown as LinkTestStore, notify, key, working as never);
    actions.dialogMode.value = 'script';
    actions.dialogOpen.value = true;
    mountIn(() =>
      h(LinkTestDialog, {
        modelValue: actions.dialogOpen.value,
        'onUpdate:modelValue': (v: boolean) => (actions.dialogOpen.value = v),
        initialMode: actions.dialogMode.value,
        ...actions.bindings(),
      }),
    );
    return actions;
  }

  const deviceCopy = () => JSON.parse(JSON.stringify(store.protocolParam));

  it('runs a round on opening and shows each range with its data', async () => {
    await connectAndRead('dtu_round', (l) => (l.device.dtuRound!.committed = JSON.parse(JSON.stringify(plan))));
    const working = deviceCopy();
    mountRound(() => working);
    await advance(500);
    expect(q('[data-testid="link-test-round-cancel"]')).not.toBeNull();
    await advance(10_000);
    expect(text('[data-testid="link-test-round-summary"]')).toBe('check_circle 2/2 ranges succeeded · Data length 80 B');
    const rows = qa('[data-testid="link-test-round"] tbody tr');
    expect(rows).toHaveLength(2);
    expect(rows[1].textContent).toMatch(/^#2\s*0–7\s*16 B/);
  });

  it('asks for a save first when the working plan differs from the device', async () => {
    await connectAndRead('dtu_round', (l) => (l.device.dtuRound!.committed = JSON.parse(JSON.stringify(plan))));
    const working = reactive(deviceCopy());
    working.dtu_round.period_s = 120;
    mountRound(() => working);
    await advance(500);
    expect(text('[data-testid="link-test-round-message"]')).toContain(i18n.global.t('dtuRound.testSaveFirst'));
    expect(requests(Code.Test)).toHaveLength(0);

    // The save it waited for: once the device holds the plan on screen, the text goes and the test runs.
    const saved = store.writeConfig(JSON.parse(JSON.stringify(working)));
    await advance(30_000);
    await saved;
    // The page's copy takes the committed plan, with its new revision.
    working.dtu_round = deviceCopy().dtu_round;
    await advance(10_000);
    expect(q('[data-testid="link-test-round-message"]')).toBeNull();
    expect(text('[data-testid="link-test-round-summary"]')).toContain('2/2');
    expect(requests(Code.Test).length).toBeGreaterThan(0);
  });

  it('lets the user cancel a round that would run for minutes, and the device takes requests again', async () => {
    await connectAndRead('dtu_round', (l) => {
      l.device.dtuRound!.committed = JSON.parse(JSON.stringify(plan));
      l.device.dtuRound!.roundMs = 10_000_000;
    });
    const working = deviceCopy();
    const actions = mountRound(() => working);
    await advance(5_000);
    expect(q('[data-testid="link-test-close"]')!.hasAttribute('disabled')).toBe(true);
    click('[data-testid="link-test-round-cancel"]');
    await advance(0);
    expect(q('[data-testid="link-test-round-cancel"]')).toBeNull();
    expect(q('[data-testid="link-test-close"]')!.hasAttribute('disabled')).toBe(false);
    expect(q('[data-testid="link-test-round-message"]')).toBeNull();
    await advance(1_000);
    const polls = requests(0x02).length;
    await advance(2_000);
    expect(requests(0x02).length).toBe(polls);
    click('[data-testid="link-test-close"]');
    await advance(300);
    expect(actions.dialogOpen.value).toBe(false);
    const test = store.lorawanLinkTest();
    await advance(5_000);
    await expect(test).resolves.toBe(true);
  });
});

describe('confirmation', () => {
  function mountConfirm(props: Record<string, unknown>) {
    const open = ref(true);
    const events: string[] = [];
    mountIn(() =>
      h(ConfirmationDialog, {
        modelValue: open.value,
        title: 'Factory reset',
        message: 'Press “Factory Reset” to erase',
        'onUpdate:modelValue': (v: boolean) => {
          events.push(`update:${v}`);
          open.value = v;
        },
        onConfirm: () => events.push('confirm'),
        onCancel: () => events.push('cancel'),
        onSecondary: () => events.push('secondary'),
        ...props,
      }),
    );
    return events;
  }

  it('falls back to the catalog labels and emits the choice before closing', async () => {
    setLang('zh');
    const events = mountConfirm({ messageEmphasis: true });
    await advance(50);
    expect(text('[data-testid="confirmation-confirm"]')).toBe('确定');
    expect(text('[data-testid="confirmation-cancel"]')).toBe('取消');
    expect(q('[data-testid="confirmation-message"] strong')!.textContent).toBe('Factory Reset');
    click('[data-testid="confirmation-cancel"]');
    expect(events).toEqual(['cancel', 'update:false']);
  });

  it('offers a second choice instead of cancel; the mask only closes', async () => {
    const events = mountConfirm({ secondaryLabel: 'Modern', showClose: true });
    await advance(50);
    expect(q('[data-testid="confirmation-cancel"]')).toBeNull();
    click('[data-testid="confirmation-secondary"]');
    expect(events).toEqual(['secondary', 'update:false']);
    events.length = 0;
    wrapper!.unmount();
    const second = mountConfirm({});
    await advance(50);
    const mask = q('.overlay-mask')!;
    mask.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1 }));
    mask.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 1 }));
    expect(second).toEqual(['update:false']);
  });
});
