// Moves one highlight behind the row under the pointer (or the focused row) of a list.
import type { Directive, DirectiveBinding } from 'vue';
import { THEME_CHANGE_EVENT } from './theme';

export interface HoverSlideOptions {
  itemSelector: string;
  listClass: string;
  topVar: string;
  heightVar: string;
  opacityVar: string;
}

export type HoverSlideValue = undefined | null | string | Partial<HoverSlideOptions>;

const DEFAULTS: HoverSlideOptions = {
  itemSelector: '.app-popover-item',
  listClass: 'app-popover-list--slide',
  topVar: '--hover-slide-top',
  heightVar: '--hover-slide-height',
  opacityVar: '--hover-slide-opacity',
};

export function resolveHoverSlideOptions(value: HoverSlideValue): HoverSlideOptions {
  if (typeof value === 'string') return { ...DEFAULTS, itemSelector: value };
  if (value && typeof value === 'object') return { ...DEFAULTS, ...value };
  return { ...DEFAULTS };
}

interface Binding {
  value: HoverSlideValue;
  unbind: () => void;
}

const bindings = new WeakMap<HTMLElement, Binding>();

function bind(el: HTMLElement, value: HoverSlideValue): void {
  unbind(el);
  const opts = resolveHoverSlideOptions(value);
  let active: HTMLElement | null = null;
  let pointerX = 0;
  let pointerY = 0;
  let frame: number | null = null;

  const rowOf = (target: EventTarget | null): HTMLElement | null => {
    if (!(target instanceof Element)) return null;
    const row = target.closest(opts.itemSelector);
    return row instanceof HTMLElement && el.contains(row) ? row : null;
  };

  const moveTo = (row: HTMLElement) => {
    el.style.setProperty(opts.topVar, `${row.offsetTop}px`);
    el.style.setProperty(opts.heightVar, `${row.offsetHeight}px`);
    el.style.setProperty(opts.opacityVar, '1');
  };

  const onPointer = (e: MouseEvent) => {
    pointerX = e.clientX;
    pointerY = e.clientY;
    const row = rowOf(e.target);
    if (row) {
      active = row;
      moveTo(row);
    }
  };
  const onFocusIn = (e: FocusEvent) => {
    const row = rowOf(e.target);
    if (row) {
      active = row;
      moveTo(row);
    }
  };
  const onLeave = () => {
    active = null;
    el.style.setProperty(opts.opacityVar, '0');
  };
  const onScroll = () => {
    if (!active || frame !== null) return;
    frame = requestAnimationFrame(() => {
      frame = null;
      if (active && el.contains(active)) moveTo(active);
    });
  };
  const onTheme = () => {
    if (frame !== null) return;
    frame = requestAnimationFrame(() => {
      frame = null;
      const under = rowOf(document.elementFromPoint(pointerX, pointerY));
      if (under) {
        active = under;
        moveTo(under);
      } else if (!active || !el.contains(active)) {
        el.style.setProperty(opts.opacityVar, '0');
      } else {
        moveTo(active);
      }
    });
  };

  el.classList.add(opts.listClass);
  el.style.setProperty(opts.opacityVar, '0');
  el.addEventListener('mouseover', onPointer);
  el.addEventListener('mousemove', onPointer);
  el.addEventListener('focusin', onFocusIn);
  el.addEventListener('mouseleave', onLeave);
  el.addEventListener('scroll', onScroll, { passive: true });
  document.addEventListener(THEME_CHANGE_EVENT, onTheme);

  bindings.set(el, {
    value,
    unbind: () => {
      el.removeEventListener('mouseover', onPointer);
      el.removeEventListener('mousemove', onPointer);
      el.removeEventListener('focusin', onFocusIn);
      el.removeEventListener('mouseleave', onLeave);
      el.removeEventListener('scroll', onScroll);
      document.removeEventListener(THEME_CHANGE_EVENT, onTheme);
      if (frame !== null) cancelAnimationFrame(frame);
      el.style.removeProperty(opts.topVar);
      el.style.removeProperty(opts.heightVar);
      el.style.removeProperty(opts.opacityVar);
      el.classList.remove(opts.listClass);
    },
  });
}

function unbind(el: HTMLElement): void {
  bindings.get(el)?.unbind();
  bindings.delete(el);
}

function sameValue(a: HoverSlideValue, b: HoverSlideValue): boolean {
  if (a === b) return true;
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

export const hoverSlideDirective: Directive<HTMLElement, HoverSlideValue> = {
  mounted(el, binding: DirectiveBinding<HoverSlideValue>) {
    bind(el, binding.value);
  },
  updated(el, binding) {
    const current = bindings.get(el);
    if (!current || !sameValue(current.value, binding.value)) bind(el, binding.value);
  },
  beforeUnmount(el) {
    unbind(el);
  },
};

export default hoverSlideDirective;
