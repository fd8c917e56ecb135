// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
import { defineComponent, h, nextTick, ref } from 'vue';
import MaskDialog from './MaskDialog.vue';
import { useAppStore } from '@/ui/dialogLocks';

let pinia: Pinia;
let area: HTMLElement;
const wrappers: VueWrapper[] = [];

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 20))));

function mountDialog(props: Record<string, unknown> = {}) {
  const show = ref<boolean>(Boolean(props.show));
  const Host = defineComponent({
    setup() {
      return () =>
        h(
          MaskDialog,
          {
            ...props,
            show: show.value,
            'onUpdate:show': (v: boolean) => (show.value = v),
            ref: 'dialog',
          },
          () => h('div', { class: 'content' }, 'hello'),
        );
    },
  });
  const w = mount(Host, { global: { plugins: [pinia], stubs: { transition: false } }, attachTo: document.body });
  wrappers.push(w);
  return { w, show };
}

function pointer(type: string, target: Element, x: number, y: number, pointerId = 1) {
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId, clientX: x, clientY: y }));
}

beforeEach(() => {
  pinia = createPinia();
  setActivePinia(pinia);
  document.body.innerHTML = '';
  area = document.createElement('div');
  area.id = 'app-area';
  document.body.appendChild(area);
});

afterEach(() => {
  while (wrappers.length) wrappers.pop()!.unmount();
});

describe('MaskDialog target', () => {
  it('counts attached dialogs on the target and restores it when the last one leaves', async () => {
    const a = mountDialog();
    const b = mountDialog({ show: true });
    // Each dialog attaches once its mount has run; a loaded machine delays that.
    await vi.waitFor(() => expect(area.getAttribute('data-overlay-ref-count')).toBe('2'), { timeout: 5000, interval: 5 });
    expect(area.style.position).toBe('relative');
    expect(area.getAttribute('data-overlay-position-modified')).toBe('true');
    b.show.value = false;
    await tick(10);
    expect(area.getAttribute('data-overlay-ref-count')).toBe('2');
    a.w.unmount();
    b.w.unmount();
    wrappers.length = 0;
    expect(area.hasAttribute('data-overlay-ref-count')).toBe(false);
    expect(area.hasAttribute('data-overlay-position-modified')).toBe(false);
    expect(area.style.position).toBe('');
  });

  it('finds a target that appears during the retries', async () => {
    const { show } = mountDialog({ target: 'late-area', show: true });
    await tick(0);
    await tick(7);
    const late = document.createElement('div');
    late.id = 'late-area';
    document.body.appendChild(late);
    await tick(60);
    expect(late.querySelector('.overlay-mask')).not.toBeNull();
    expect(show.value).toBe(true);
  });

  it('covers the viewport when the target never appears', async () => {
    mountDialog({ target: 'never', show: true });
    // The fallback comes after the retries run out; a loaded machine stretches them.
    await vi.waitFor(() => {
      expect(document.querySelector('.overlay-mask')?.classList.contains('fixed-overlay')).toBe(true);
    }, { timeout: 5000, interval: 10 });
  });
});

describe('MaskDialog closing by the mask', () => {
  async function shownMask(props: Record<string, unknown> = {}) {
    const d = mountDialog({ show: true, ...props });
    await tick(10);
    const mask = area.querySelector('.overlay-mask')!;
    return { ...d, mask, content: mask.querySelector('.content')! };
  }

  it.each([
    [6, false],
    [7, true],
  ])('a press and release on the mask moving %d px leaves it shown: %s', async (dist, staysShown) => {
    const { mask, show } = await shownMask();
    pointer('pointerdown', mask, 100, 100);
    pointer('pointerup', mask, 100 + dist, 100 - dist);
    await nextTick();
    expect(show.value).toBe(staysShown);
  });

  it('a press on the content released on the mask does not close', async () => {
    const { mask, content, show } = await shownMask();
    pointer('pointerdown', content, 10, 10);
    pointer('pointerup', mask, 10, 10);
    await nextTick();
    expect(show.value).toBe(true);
  });

  it('a different pointer or a cancelled press does not close', async () => {
    const { mask, show } = await shownMask();
    pointer('pointerdown', mask, 5, 5, 1);
    pointer('pointerup', mask, 5, 5, 2);
    pointer('pointerdown', mask, 5, 5, 1);
    pointer('pointercancel', mask, 5, 5, 1);
    pointer('pointerup', mask, 5, 5, 1);
    await nextTick();
    expect(show.value).toBe(true);
  });

  it('with closeOnMask off a click on the mask does nothing', async () => {
    const { mask, show } = await shownMask({ closeOnMask: false });
    pointer('pointerdown', mask, 5, 5);
    pointer('pointerup', mask, 5, 5);
    await nextTick();
    expect(show.value).toBe(true);
  });
});

describe('MaskDialog lock and state', () => {
  it('holds the dialog lock exactly while shown', async () => {
    const store = useAppStore();
    const a = mountDialog({ show: true });
    const b = mountDialog({ show: true });
    await tick(10);
    expect(store.dialogLockCount).toBe(2);
    a.show.value = false;
    await nextTick();
    expect(store.isDialogLocked).toBe(true);
    b.show.value = false;
    await nextTick();
    expect(store.isDialogLocked).toBe(false);
    b.show.value = true;
    await nextTick();
    expect(store.dialogLockCount).toBe(1);
    b.w.unmount();
    wrappers.splice(wrappers.indexOf(b.w), 1);
    expect(store.isDialogLocked).toBe(false);
  });

  it('reports unknown during the transitions, open after entering and closed after leaving', async () => {
    const { w, show } = mountDialog();
    const dialog = () => (w.vm.$refs.dialog as { accessState: string }).accessState;
    await tick(10);
    expect(dialog()).toBe('closed');
    show.value = true;
    await nextTick();
    expect(dialog()).toBe('unknown');
    await frames();
    expect(dialog()).toBe('open');
    show.value = false;
    await nextTick();
    expect(dialog()).toBe('unknown');
    await frames();
    expect(dialog()).toBe('closed');
  });

  it('uses the default mask colour and z-index', async () => {
    mountDialog({ show: true, zIndex: 0 });
    await tick(10);
    const mask = area.querySelector<HTMLElement>('.overlay-mask')!;
    expect(mask.style.zIndex).toBe('9999');
    expect(mask.style.background).toBe('rgba(0, 0, 0, 0.38)');
    expect(mask.classList.contains('position-center')).toBe(true);
  });
});
