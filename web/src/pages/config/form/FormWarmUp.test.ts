// @vitest-environment jsdom
// The form built off screen while home idles: each family in turn, a whole form
// of real controls, then done; and while it stands, nothing of it reaches the
// harness, which would otherwise take it for a configuration page on screen.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { Quasar } from 'quasar';
import { defineComponent, h, nextTick, provide } from 'vue';
import i18n, { setLang } from '@/i18n';
import { OFFSTAGE, read_observation } from '@/automation/hooks';
import { config_field_catalog } from '@/devices/fieldCatalog';
import { DeviceType } from '@/devices/deviceTypes';
import DesktopConfigLayout from './DesktopConfigLayout.vue';
import FormWarmUp from './FormWarmUp.vue';

vi.mock('@/ui/notify', () => ({
  notify: { success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn(), errorDetail: vi.fn(), dismissSaveOutcome: vi.fn() },
}));

let wrapper: VueWrapper | null = null;
beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('requestAnimationFrame', (fn: FrameRequestCallback) => setTimeout(() => fn(performance.now()), 16));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => clearTimeout(id));
  // The RTU's board picture follows its box's size; jsdom lays nothing out.
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  setActivePinia(createPinia());
  setLang('en');
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const plugins = { global: { plugins: [Quasar, i18n] } };
const HARNESS_IDS = ['terminal.config.tabs', 'dialog.lorawan_more'];

describe('form warm-up', () => {
  it('builds a sensor, a DTU and an RTU form in turn, then says it is done', async () => {
    wrapper = mount(FormWarmUp, plugins);
    const built: number[] = [];
    for (let frame = 0; frame < 12 && !wrapper.emitted('done'); frame++) {
      await nextTick();
      const layout = wrapper.findComponent(DesktopConfigLayout);
      if (layout.exists() && built.at(-1) !== layout.props('deviceType')) {
        built.push(layout.props('deviceType') as number);
        expect(wrapper.findAll('.form-field').length).toBeGreaterThan(0);
      }
      await vi.advanceTimersByTimeAsync(16);
    }
    expect(built).toEqual([DeviceType.Sht3x, DeviceType.Dtu, DeviceType.RtuHaq]);
    expect(wrapper.emitted('done')).toHaveLength(1);
    expect(wrapper.find('.form-warm-up').attributes()).toMatchObject({ 'aria-hidden': 'true', inert: '' });
  });

  // The same form publishes its harness states on a page, and nothing off stage.
  it.each([
    ['on a page', false, true],
    ['off stage', true, false],
  ])('harness observations of a form %s', async (_where, offstage, published) => {
    const Host = defineComponent({
      setup() {
        if (offstage) provide(OFFSTAGE, true);
        return () =>
          h(DesktopConfigLayout, {
            title: '',
            isConnected: true,
            deviceType: DeviceType.Sht3x,
            config: { info: { dev_type: DeviceType.Sht3x } },
            configOld: { info: { dev_type: DeviceType.Sht3x } },
            fieldMeta: config_field_catalog as Record<string, unknown>,
            hasPendingChanges: false,
            isWriting: false,
            configLayout: 'tabs',
          });
      },
    });
    wrapper = mount(Host, plugins);
    await nextTick();
    expect(HARNESS_IDS.map((id) => read_observation(id) !== undefined)).toEqual(HARNESS_IDS.map(() => published));
  });
});
