// @vitest-environment jsdom
// The sensor panel and its calibration dialog bound to the serial store as the
// configuration page binds them, with an emulated residual-chlorine probe
// behind the fake IPC and fake timers for the probe's settling time.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { Quasar } from 'quasar';
import { defineComponent, h, reactive } from 'vue';
import i18n, { setLang } from '@/i18n';
import { useSerialStore, type SerialStore } from '@/stores/serial';
import { Code } from '../../../../emulator/codes';
import { FakeIpc } from '../../../../tests/support/serial/fakeIpc';
import { EmulatorLink } from '../../../../tests/support/serial/emulatorLink';
import SensorDataPanel from './SensorDataPanel.vue';

vi.mock('@/ui/notify', () => ({
  notify: { success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn(), dismissSaveOutcome: vi.fn() },
}));

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

let link: EmulatorLink;
let store: SerialStore;
let wrapper: VueWrapper | null = null;

async function connectAndRead(profile: string) {
  const ipc = new FakeIpc().install();
  link = new EmulatorLink(ipc, profile);
  store = useSerialStore();
  store.serialCfg.port = '/dev/pts/7';
  store.connectSerial(null);
  await advance(0);
  const read = store.wakeAndRead({});
  await advance(15_000);
  expect(await read).toBe(true);
  link.device.requests.length = 0;
}

const q = (sel: string) => document.querySelector<HTMLElement>(sel);
const qa = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)];
const byId = (id: string) => q(`[data-testid="${id}"]`);
const message = () => byId('sensor-calibration-message')!.textContent!.trim();
const calibrations = () => link.device.received().filter((r) => r.cmd === Code.SensorCalibration);

/** The panel fed from the store's device tree, as the page feeds it. */
function mountPanel(extra: Record<string, unknown> = {}) {
  const props = reactive<Record<string, unknown>>({ compact: false, ...extra });
  wrapper = mount(
    defineComponent({
      setup: () => () =>
        h(SensorDataPanel, {
          deviceType: Number(store.protocolParam?.info?.dev_type ?? 0),
          sensor: store.protocolParam?.sensor as Record<string, unknown>,
          liveBuffer: store.protocolParam?.any_buffer ?? [],
          lastHeartbeatTs: Number(store.protocolParam?.heartbeat_ts ?? 0),
          isConnected: store.connected,
          calibrateSensor: (op: number, v: number) => store.calibrateSensor(op, v),
          ...props,
        }),
    }),
    { global: { plugins: [Quasar, i18n] }, attachTo: document.getElementById('app-area')! },
  );
  return props;
}

async function chooseOperation(op: number) {
  byId('sensor-calibration-operation')!.click();
  await advance(0);
  q(`.card-select__list [role="option"][data-value="${op}"]`)!.click();
  await advance(0);
}

async function typeValue(text: string) {
  const input = byId('sensor-calibration-value') as HTMLInputElement;
  input.value = text;
  input.dispatchEvent(new Event('input'));
  await advance(0);
}

async function openCalibration() {
  byId('sensor-calibration-open')!.click();
  await advance(400);
  expect(byId('sensor-calibration-dialog')).not.toBeNull();
}

beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  setLang('en');
  document.body.innerHTML = '<div id="app-area"></div>';
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  store?.disposeRuntime();
  link?.device.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__BELVARIN_IPC__;
});

describe('sensor panel on a read device', () => {
  it('shows the probe readings in a grid and the thresholds of a temperature-humidity sensor in focus', async () => {
    await connectAndRead('residual_chlorine');
    mountPanel();
    await advance(0);
    const panel = byId('sensor-data-panel')!;
    expect([panel.dataset.deviceType, panel.dataset.layout]).toEqual(['ResidualChlorine', 'grid']);
    const shown = (id: string) => qa(`[data-testid="${id}"]`).map((el) => [el.dataset.key, el.querySelector('[data-testid="sensor-value-text"]')!.textContent]);
    expect(shown('sensor-value')).toEqual([
      ['temp', '22.50'],
      ['ph', '7.10'],
      ['hclo', '0.30'],
    ]);
    expect(shown('sensor-value-secondary')).toEqual([['residual_chlorine', '0.50']]);
    expect(qa('[data-testid="sensor-threshold"]')).toHaveLength(0);
    wrapper!.unmount();
    store.disposeRuntime();
    link.device.stop();

    setActivePinia(createPinia());
    await connectAndRead('sht3x');
    mountPanel();
    await advance(0);
    expect(byId('sensor-data-panel')!.dataset.layout).toBe('focus');
    // The emulated probe reports limits 20 above and below each reading.
    expect(qa('[data-testid="sensor-threshold"]').map((el) => [el.dataset.tone, el.textContent!.trim()])).toEqual([
      ['ok', 'Normal'],
      ['ok', 'Normal'],
    ]);
    expect(byId('sensor-calibration-open')).toBeNull();
  });

  it('opens a help dialog that keeps the tooltip lines', async () => {
    await connectAndRead('sht3x');
    mountPanel();
    await advance(0);
    qa('[data-testid="sensor-value-help"]')[0].click();
    await advance(400);
    expect(byId('sensor-help-dialog')!.getAttribute('aria-label')).toBe('Temperature');
    expect(byId('sensor-help-text')!.textContent).toBe('Temperature: 25 °C');
    byId('sensor-help-ok')!.click();
    await advance(400);
    expect(byId('sensor-help-dialog')).toBeNull();
  });
});

describe('probe calibration', () => {
  it('sends the slope request with its reference and reports the device verdict; reset sends 0.0 whatever the input held', async () => {
    await connectAndRead('residual_chlorine');
    mountPanel({ compact: true });
    await advance(0);
    expect(byId('sensor-panel-badge')).toBeNull();
    await openCalibration();
    expect(byId('sensor-calibration-operation')!.dataset.value).toBe('1');

    await chooseOperation(2);
    await typeValue(' 1.5 ');
    byId('sensor-calibration-execute')!.click();
    await advance(500);
    expect(link.device.calibration.requests).toEqual([[2, 1.5]]);
    expect(calibrations().map((r) => r.data)).toEqual([[0x31, 0x02, 0x3f, 0xc0, 0x00, 0x00]]);
    // Busy until the probe answers: the dialog stays and Cancel is off.
    expect(byId('sensor-calibration-cancel')!.hasAttribute('disabled')).toBe(true);
    await advance(3_000);
    expect(message()).toBe('Probe calibration succeeded');

    await typeValue('9');
    await chooseOperation(0);
    expect(message()).toBe('');
    expect(byId('sensor-calibration-value')).toBeNull();
    link.device.calibration.result = 0;
    byId('sensor-calibration-execute')!.click();
    await advance(3_500);
    expect(calibrations()[1].data).toEqual([0x31, 0x00, 0x00, 0x00, 0x00, 0x00]);
    expect(message()).toBe('Calibration failed or result unconfirmed');
  });

  it.each<[string, number, string, string]>([
    ['an empty reference', 3, '  ', 'Enter a valid calibration value'],
    ['a reference that is no number', 4, '7,2', 'Enter a valid calibration value'],
    ['a pH above 14', 4, '14.5', 'Calibration failed or result unconfirmed: Calibration value outside probe range'],
    ['a negative chlorine reference', 2, '-0.1', 'Calibration failed or result unconfirmed: Calibration value outside probe range'],
  ])('refuses %s before anything is sent', async (_name, op, text, shown) => {
    await connectAndRead('residual_chlorine');
    mountPanel();
    await openCalibration();
    await chooseOperation(op);
    await typeValue(text);
    byId('sensor-calibration-execute')!.click();
    await advance(100);
    expect(message()).toBe(shown);
    expect(calibrations()).toHaveLength(0);
  });

  it('keeps waiting through an answer for another operation and fails with the time-out when none comes', async () => {
    await connectAndRead('residual_chlorine');
    link.device.calibration.noAnswer = true;
    mountPanel();
    await openCalibration();
    await chooseOperation(4);
    await typeValue('14');
    byId('sensor-calibration-execute')!.click();
    await advance(500);
    expect(calibrations()[0].data).toEqual([0x31, 0x04, 0x41, 0x60, 0x00, 0x00]);
    link.device.report(Code.SensorCalibration, [49, 3, 0, 0, 0, 1]);
    await advance(2_000);
    expect(message()).toBe('');
    expect(byId('sensor-calibration-execute')!.querySelector('.q-spinner')).not.toBeNull();
    await advance(10_000);
    expect(message()).toBe('Calibration failed or result unconfirmed: Sensor calibration timed out');
  });

  it('cannot be started while the link is down', async () => {
    await connectAndRead('residual_chlorine');
    const props = mountPanel({ isConnected: false });
    await advance(0);
    expect(byId('sensor-calibration-open')!.hasAttribute('disabled')).toBe(true);
    props.isConnected = true;
    await advance(0);
    await openCalibration();
    props.isConnected = false;
    await advance(0);
    expect(byId('sensor-calibration-execute')!.hasAttribute('disabled')).toBe(true);
  });
});
