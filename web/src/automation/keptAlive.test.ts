// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { KeepAlive, defineComponent, h, nextTick, ref } from 'vue';
import { read_observation, register_observation, shownFlag } from './hooks';

// Two kept-alive pages publish under one id: the one on screen holds it.
const Page = (value: string) =>
  defineComponent({
    name: `Page${value}`,
    setup() {
      const shown = shownFlag();
      register_observation(() => (shown.value ? 'x.tabs' : ''), () => value);
      return () => h('div', value);
    },
  });

describe('observations of kept-alive pages', () => {
  it('follow the page on screen, there and back', async () => {
    const A = Page('a');
    const B = Page('b');
    const current = ref<'a' | 'b'>('a');
    const wrapper = mount(defineComponent({ setup: () => () => h(KeepAlive, null, [h(current.value === 'a' ? A : B, { key: current.value })]) }));
    await nextTick();
    expect(read_observation('x.tabs')).toBe('a');
    current.value = 'b';
    await nextTick();
    await nextTick();
    expect(read_observation('x.tabs')).toBe('b');
    current.value = 'a';
    await nextTick();
    await nextTick();
    expect(read_observation('x.tabs')).toBe('a');
    wrapper.unmount();
    expect(read_observation('x.tabs')).toBeUndefined();
  });
});
