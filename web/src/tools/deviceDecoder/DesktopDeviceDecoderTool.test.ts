// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { Quasar } from 'quasar';
import { createMemoryHistory, createRouter } from 'vue-router';
import i18n, { setLang } from '@/i18n';
import DesktopDeviceDecoderTool from './DesktopDeviceDecoderTool.vue';

async function mountTool(props: Record<string, unknown>, path = '/tools') {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)', component: { render: () => null } }] });
  await router.push(path);
  setLang('en');
  return mount(DesktopDeviceDecoderTool, { props, global: { plugins: [Quasar, i18n, router] } });
}
const shownKey = (w: Awaited<ReturnType<typeof mountTool>>) => w.get('[data-testid="decoder-source"]').attributes('data-key');

describe('DesktopDeviceDecoderTool', () => {
  it('fixed to a device type: no selector, and a new type changes the script but keeps the result', async () => {
    const w = await mountTool({ deviceType: 19 });
    expect(shownKey(w)).toBe('0x13');
    expect(w.find('[data-testid="decoder-device-select"]').exists()).toBe(false);
    expect(w.get('[data-testid="decoder-title"]').text()).toBe('0x13 · RTU HAQ');
    await w.get('textarea[data-testid="decoder-payload"]').setValue('13 00');
    await w.get('input[data-testid="decoder-fport"]').setValue('220');
    await w.get('[data-testid="decoder-run"]').trigger('click');
    const result = (w.get('textarea[data-testid="decoder-result"]').element as HTMLTextAreaElement).value;
    expect(JSON.parse(result)).toEqual({ data: {} });
    for (const [value, key] of [['0x36', '0x36'], ['abc', '0x36'], [0, '0x36'], [55, '0x36'], ['4', '0x04']] as const) {
      await w.setProps({ deviceType: value });
      expect(shownKey(w), String(value)).toBe(key);
    }
    expect((w.get('textarea[data-testid="decoder-result"]').element as HTMLTextAreaElement).value).toBe(result);
  });

  it.each([
    [{ deviceType: 0 }, '/tools', '0x01'],
    [{ deviceType: 55 }, '/tools', '0x01'],
    [{ deviceType: '0x1A' }, '/tools', '0x1A'],
    [{}, '/tools?deviceType=52', '0x34'],
    [{}, '/tools?deviceType=abc', '0x01'],
    [{ deviceType: 1 }, '/tools?deviceType=52', '0x01'],
  ])('%j at %s shows %s', async (props, path, key) => {
    const w = await mountTool(props, path);
    expect(shownKey(w)).toBe(key);
    expect(w.find('[data-testid="decoder-device-select"]').exists()).toBe(!('deviceType' in props));
  });
});
