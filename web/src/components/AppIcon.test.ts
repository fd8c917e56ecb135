// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { Quasar } from 'quasar';
import AppIcon from './AppIcon.vue';

// A stand-in for the web view's XMLHttpRequest that answers from a table and
// counts what was asked for.
function fakeXhr(files: Record<string, string>) {
  const asked: string[] = [];
  class FakeXhr {
    status = 0;
    responseText = '';
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    private path = '';
    open(_method: string, path: string) {
      this.path = path;
    }
    send() {
      asked.push(this.path);
      queueMicrotask(() => {
        const text = files[this.path];
        if (text === undefined) {
          this.onerror?.();
          return;
        }
        this.status = 200;
        this.responseText = text;
        this.onload?.();
      });
    }
  }
  vi.stubGlobal('XMLHttpRequest', FakeXhr);
  return asked;
}

const SQUARE = '<svg viewBox="0 0 10 10"><path fill="#000" d="M0 0h10v10H0z"/></svg>';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('AppIcon pictures', () => {
  it('reads a picture once for the loads at creation and after mounting, and recolours it', async () => {
    const asked = fakeXhr({ '/square.svg': SQUARE });
    const w = mount(AppIcon, { props: { icon: '/square.svg', size: 10 }, global: { plugins: [Quasar] } });
    await flushPromises();
    expect(asked).toEqual(['/square.svg']);
    const svg = w.find('.svg-icon svg');
    expect(svg.attributes('width')).toBe('10px');
    expect(svg.find('path').attributes('fill')).toBe('currentColor');
  });

  it('logs a picture that cannot be read and keeps the one shown before', async () => {
    fakeXhr({ '/square.svg': SQUARE });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const w = mount(AppIcon, { props: { icon: '/square.svg' }, global: { plugins: [Quasar] } });
    await flushPromises();
    await w.setProps({ icon: '/missing.svg' });
    await flushPromises();
    expect(error).toHaveBeenCalledWith('加载 SVG 失败:', expect.any(Error), '/missing.svg');
    expect(w.find('.svg-icon svg path').exists()).toBe(true);
    // The next load after a failure asks again rather than keeping the failure.
    const asked = fakeXhr({ '/missing.svg': SQUARE });
    await w.setProps({ icon: '/square.svg' });
    await w.setProps({ icon: '/missing.svg' });
    await flushPromises();
    expect(asked).toEqual(['/missing.svg']);
  });
});
