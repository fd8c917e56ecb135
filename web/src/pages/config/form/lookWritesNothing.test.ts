// @vitest-environment jsdom
// A look writes nothing: every device type the emulator knows is read, its
// configuration is shown in the real form (every tab, every control, the
// advanced LoRaWAN dialog), every control is focused and left and every dialog
// opened and closed; then a save has no changes and sends no frame. Run once
// with the values a device ships with and once with the out-of-choice values
// devices in the field report (class mode 2, 17 dBm, period 0, k 1.0625).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { Quasar } from 'quasar';
import { defineComponent, h, nextTick, shallowRef, triggerRef } from 'vue';
import i18n, { setLang } from '@/i18n';
import { collectChanges } from '@/devices/configChanges';
import { config_field_catalog } from '@/devices/fieldCatalog';
import { ConfigWorkingCopy } from '@/devices/workingCopy';
import { DEVICE_PROFILES, PROFILE_VARIANTS, profileFor, reportFieldValues } from '../../../../emulator/model';
import { Code } from '../../../../emulator/codes';
import { finish, makeOperationEngine } from '../../../../tests/support/protocol/operationFixture';
import DesktopAutoForm from './DesktopAutoForm.vue';

vi.mock('@/ui/notify', () => ({
  notify: { success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn(), errorDetail: vi.fn(), dismissSaveOutcome: vi.fn() },
}));

beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  setLang('zh');
});
let wrapper: VueWrapper | null = null;
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

const profiles = [...Object.values(DEVICE_PROFILES).map((make) => make().name), ...Object.keys(PROFILE_VARIANTS)];

async function readAndMount(profile: string, fieldValues: boolean, layout: 'tabs' | 'sidebar', arrange: (f: ReturnType<typeof makeOperationEngine>) => void = () => undefined) {
  const f = makeOperationEngine(profile);
  if (fieldValues) reportFieldValues(f.device.model);
  arrange(f);
  await finish(f.engine.read_data());
  const copy = new ConfigWorkingCopy(() => f.engine.protocol_param.info.dev_type);
  copy.merge_engine_update(f.engine.protocol_param);
  f.device.requests.length = 0;
  const emitted: { path: string; value: unknown }[] = [];
  const config = shallowRef(copy.config);
  const host = document.createElement('div');
  host.id = 'desktop-config-page-id';
  document.body.appendChild(host);
  wrapper = mount(
    defineComponent({
      setup: () => () =>
        h(DesktopAutoForm, {
          meta: config_field_catalog as Record<string, unknown>,
          config: config.value,
          configOld: copy.configOld,
          deviceType: copy.deviceType,
          layout,
          maskTarget: 'desktop-config-page-id',
          onChange: (change: { path: string; value: unknown }) => {
            emitted.push(change);
            copy.applyChange(change);
            triggerRef(config);
          },
        }),
    }),
    { attachTo: host, global: { plugins: [i18n, Quasar] } },
  );
  await settle();
  return { f, copy, emitted };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 4; i += 1) {
    await nextTick();
    await vi.advanceTimersByTimeAsync(100);
  }
}

const CONTROLS = 'input, textarea, select, [tabindex], [role="combobox"], [role="switch"]';

/** Focus and leave every control on screen, the way a user's Tab key walks a form. */
async function lookAtEverything(): Promise<number> {
  const controls = [...document.querySelectorAll<HTMLElement>(CONTROLS)];
  for (const el of controls) {
    el.dispatchEvent(new FocusEvent('focus'));
    el.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    el.dispatchEvent(new FocusEvent('blur'));
    el.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
  }
  await settle();
  return controls.length;
}

describe('a look writes nothing', () => {
  it.each(profiles.flatMap((p) => [[p, false], [p, true]] as const))('%s (field values %s): every tab, control and dialog looked at, then a save has nothing to send', async (profile, fieldValues) => {
    const { f, copy, emitted } = await readAndMount(profile, fieldValues, 'tabs');
    let looked = await lookAtEverything();
    const tabs = [...document.querySelectorAll<HTMLElement>('[data-testid^="config-tab-"]')].map((el) => el.dataset.testid!);
    for (const id of tabs) {
      document.querySelector<HTMLElement>(`[data-testid="${id}"]`)!.click();
      await settle();
      looked += await lookAtEverything();
      const more = document.querySelector<HTMLElement>('[data-testid="config-lorawan-more"]');
      if (more) {
        more.click();
        await settle();
        expect(document.querySelector('[data-testid="config-lorawan-more-dialog"]')).not.toBeNull();
        looked += await lookAtEverything();
        document.querySelector<HTMLElement>('[data-testid="config-lorawan-more-close"]')!.click();
        await settle();
      }
    }
    expect(looked).toBeGreaterThan(5);
    expect(emitted).toEqual([]);
    expect(copy.hasPendingChanges()).toBe(false);
    const edited = copy.configForSave();
    expect(collectChanges(f.engine.protocol_param, edited)).toEqual([]);
    expect(f.engine.build_save_data_commands([], edited as never)).toEqual([]);
    expect(f.device.requests).toHaveLength(0);
  });

  it.each([
    ['sensor.temp.k', 1.0625, '1.0625'],
    ['sensor.temp.b', -0.375, '-0.375'],
  ])('%s: the device sends %s, the field shows %s, typing it back keeps the bits', async (path, value, shown) => {
    const { copy, emitted } = await readAndMount('sht3x', true, 'sidebar');
    const input = document.querySelector<HTMLInputElement>(`[data-ks-id="${`terminal.config.parameter.${path}`}"], [data-testid="ks-parameter--${path}"]`)
      ?? [...document.querySelectorAll<HTMLInputElement>('input')].find((el) => el.value === shown);
    expect(input, `a field showing ${shown}`).toBeDefined();
    expect(input!.value).toBe(shown);
    input!.dispatchEvent(new FocusEvent('focus'));
    input!.value = shown;
    input!.dispatchEvent(new Event('input'));
    input!.dispatchEvent(new FocusEvent('blur'));
    await settle();
    expect(emitted.at(-1)?.value).toBe(value);
    expect(copy.hasPendingChanges()).toBe(false);
  });
});

// Every DTU (the form holds their script cards; an RTU's are in its own panel, the same card),
// slot 1 holding a binary Modbus request and slot 2 an AT command.
const scriptProfiles = profiles.filter((p) => (profileFor(p).scriptSlots ?? 0) > 0 && p.startsWith('dtu'));
const MODBUS = [0x01, 0x03, 0x00, 0x00, 0x00, 0x0a, 0xc5, 0xcd];
const AT = [...new TextEncoder().encode('AT+CGSN\r\n')];

describe('a view switch writes nothing', () => {
  it.each(scriptProfiles)('%s: every script card switched ASCII and back to HEX, then a save has nothing to send', async (profile) => {
    const { f, copy, emitted } = await readAndMount(profile, false, 'tabs', ({ device }) => {
      device.model.set(Code.ItermScript, 1, [MODBUS.length + 1, 1, ...MODBUS]);
      device.model.set(Code.ItermScript, 2, [AT.length + 1, 2, ...AT]);
    });
    const shownAscii: string[] = [];
    let switched = 0;
    const tabs = [...document.querySelectorAll<HTMLElement>('[data-testid^="config-tab-"]')];
    for (const tab of tabs.length ? tabs : [null]) {
      tab?.click();
      await settle();
      for (const card of document.querySelectorAll<HTMLElement>('.payload-card:not(.is-readonly)')) {
        const [ascii, hex] = card.querySelectorAll<HTMLButtonElement>('.payload-card__mode');
        ascii.click();
        await settle();
        const box = card.querySelector<HTMLTextAreaElement>('[data-testid="payload-ascii"]')!;
        box.dispatchEvent(new FocusEvent('focus'));
        box.dispatchEvent(new FocusEvent('blur'));
        shownAscii.push(box.value);
        hex.click();
        await settle();
        switched += 1;
      }
    }
    expect(switched).toBeGreaterThanOrEqual(2);
    // Unprintable bytes show as escapes, never as raw control characters.
    expect(shownAscii).toEqual(expect.arrayContaining(['\\x01\\x03\\x00\\x00\\x00\\n\\xC5\\xCD', 'AT+CGSN\\r\\n']));
    expect(shownAscii.join('')).not.toMatch(/[\u0000-\u001f]/);
    expect(emitted).toEqual([]);
    expect(copy.hasPendingChanges()).toBe(false);
    const edited = copy.configForSave();
    expect(collectChanges(f.engine.protocol_param, edited)).toEqual([]);
    expect(f.engine.build_save_data_commands([], edited as never)).toEqual([]);
    // The device's own heartbeat reads may run meanwhile; nothing else reaches it.
    expect(f.device.received().filter((r) => r.cmd !== Code.WakeOrGetConfig)).toEqual([]);
  });
});

describe('a value the page changes on its own is said', () => {
  it('a number past its bound is clamped on leaving the field with a notice that names the field', async () => {
    const { notify } = await import('@/ui/notify');
    const CardNumberInput = (await import('../../../ui/CardNumberInput.vue')).default;
    const values: number[] = [];
    wrapper = mount(CardNumberInput, {
      props: { modelValue: 300, min: 1, max: 86400, label: '上报周期', 'onUpdate:modelValue': (v: number) => values.push(v) },
      global: { plugins: [i18n, Quasar] },
      attachTo: document.body,
    });
    const input = wrapper.find('input').element as HTMLInputElement;
    input.dispatchEvent(new FocusEvent('focus'));
    input.value = '100000';
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new FocusEvent('blur'));
    await nextTick();
    expect(values).toEqual([100000, 86400]);
    expect(vi.mocked(notify.warning)).toHaveBeenCalledWith('上报周期：100000 超出范围 1 ~ 86400，已改为 86400');
  });
});

describe('a fraction in a field the device keeps whole', () => {
  const inputOf = (path: string) => document.querySelector<HTMLInputElement>(`[data-testid="ks-parameter--${path}"]`)!;
  it.each([
    ['sensor.send_period', '1234.7', 1235, '上报周期：设备只保存整数，1234.7 已改为 1235', '50 01 00 04 D3'],
    ['sensor.send_period', '1234.2', 1234, '上报周期：设备只保存整数，1234.2 已改为 1234', '50 01 00 04 D2'],
    // A float keeps its fraction: 1.25 goes out as its 32 bits.
    ['sensor.temp.k', '1.25', 1.25, null, '52 01 3F A0 00 00'],
  ] as const)('%s typed %s: the field shows %s on leaving it with the notice %s, and the save writes it', async (path, typed, kept, notice, frame) => {
    const { notify } = await import('@/ui/notify');
    vi.mocked(notify.warning).mockClear();
    const { f, copy } = await readAndMount('sht3x', false, 'sidebar');
    const input = inputOf(path);
    input.dispatchEvent(new FocusEvent('focus'));
    input.value = typed;
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new FocusEvent('blur'));
    await settle();
    expect(inputOf(path).value).toBe(String(kept));
    expect(vi.mocked(notify.warning).mock.calls.map(([text]) => text)).toEqual(notice ? [notice] : []);
    const edited = copy.configForSave();
    const frames = f.engine.build_save_data_commands(collectChanges(f.engine.protocol_param, edited), edited as never);
    expect(frames.some((line) => line.includes(` ${frame} `)), frames.join('\n')).toBe(true);
  });
});

describe('a value outside the choices is shown as it is', () => {
  it.each([
    ['select', 17, '17 dBm'],
    ['toggle', 2, '2'],
  ])('%s with the device value %s shows %s, marked, and never offers it again', async (kind, value, shown) => {
    const Select = (await import('../../../ui/CardSelect.vue')).default;
    const Toggle = (await import('../../../ui/CardToggleGroup.vue')).default;
    const chosen: unknown[] = [];
    const options = kind === 'select' ? [0, 2, 16].map((v) => ({ value: v, label: `${v} dBm` })) : [{ value: 0, label: 'A' }, { value: 1, label: 'C' }];
    wrapper = mount(kind === 'select' ? Select : Toggle, {
      props: { modelValue: value, options, unit: 'dBm', 'onUpdate:modelValue': (v: unknown) => chosen.push(v) },
      global: { plugins: [i18n, Quasar] },
      attachTo: document.body,
    });
    await settle();
    if (kind === 'select') {
      expect(wrapper.text()).toContain(shown);
      wrapper.find('[role="combobox"]').element.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      await settle();
      const own = document.querySelector<HTMLElement>(`[role="option"][data-value="${value}"]`)!;
      expect(own.getAttribute('aria-selected')).toBe('true');
      own.click();
    } else {
      const own = wrapper.find('[aria-checked="true"]');
      expect(own.text()).toBe(shown);
      (own.element as HTMLButtonElement).click();
    }
    await settle();
    expect(chosen).toEqual([]);
  });
});
