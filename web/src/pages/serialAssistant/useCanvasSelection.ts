// Hover, selection and copy in the canvas viewer: a click picks a record,
// shift-click or a drag (scrolling at the edges) extends the range, and the
// copy puts the chosen records on the clipboard in the viewer's copy format.
import { computed, ref, type ComputedRef, type Ref } from 'vue';
import { copyTextInWebView } from '@/platform/clipboard';
import {
  copyText,
  EDGE_SPEED,
  EDGE_ZONE,
  selectionRange,
  type CanvasLayout,
  type LogRecord,
} from '@/pages/serialAssistant/canvasModel';

interface SelectionContext {
  root: Ref<HTMLElement | null>;
  scroller: Ref<HTMLElement | null>;
  layout: CanvasLayout;
  displayed: ComputedRef<readonly LogRecord[]>;
  requestDraw: () => void;
  copyOptions: () => { showTime: boolean; showYear: boolean; showHex: boolean };
}

export function useCanvasSelection(ctx: SelectionContext) {
  const hover = ref(-1);
  const anchor = ref<number | null>(null);
  const focusIndex = ref<number | null>(null);

  const range = () => selectionRange(anchor.value, focusIndex.value);
  const selectionText = computed(() => {
    const r = range();
    return r ? `${r[0]}-${r[1]}` : '';
  });

  let dragging = false;
  let dragY = 0;
  let dragFrame: number | null = null;

  function indexAt(clientY: number): number {
    const el = ctx.scroller.value;
    if (!el) return -1;
    const rect = el.getBoundingClientRect();
    return ctx.layout.hitTest(clientY - rect.top + el.scrollTop);
  }

  function setHover(index: number): void {
    if (hover.value === index) return;
    hover.value = index;
    ctx.requestDraw();
  }

  function onHover(event: MouseEvent): void {
    if (!dragging) setHover(indexAt(event.clientY));
  }

  function onPointerDown(event: MouseEvent): void {
    if (event.button !== 0 || ctx.displayed.value.length === 0) return;
    const el = ctx.scroller.value!;
    if (event.clientX - el.getBoundingClientRect().left > el.clientWidth) return; // on the scrollbar
    event.preventDefault();
    ctx.root.value?.focus({ preventScroll: true });
    const index = indexAt(event.clientY);
    if (event.shiftKey && anchor.value !== null) focusIndex.value = index;
    else anchor.value = focusIndex.value = index;
    dragging = true;
    dragY = event.clientY;
    window.addEventListener('mousemove', onDragMove);
    window.addEventListener('mouseup', onDragEnd);
    dragFrame = requestAnimationFrame(dragStep);
    ctx.requestDraw();
  }

  function onDragMove(event: MouseEvent): void {
    dragY = event.clientY;
    focusIndex.value = indexAt(dragY);
    ctx.requestDraw();
  }

  function dragStep(): void {
    dragFrame = null;
    if (!dragging) return;
    const el = ctx.scroller.value;
    if (el) {
      const rect = el.getBoundingClientRect();
      const fromTop = dragY - rect.top;
      const fromBottom = rect.bottom - dragY;
      let delta = 0;
      if (fromTop < EDGE_ZONE) delta = -Math.min(EDGE_SPEED, EDGE_ZONE - fromTop);
      else if (fromBottom < EDGE_ZONE) delta = Math.min(EDGE_SPEED, EDGE_ZONE - fromBottom);
      if (delta !== 0) {
        el.scrollTop += delta;
        focusIndex.value = indexAt(dragY);
        ctx.requestDraw();
      }
    }
    dragFrame = requestAnimationFrame(dragStep);
  }

  function onDragEnd(): void {
    dragging = false;
    window.removeEventListener('mousemove', onDragMove);
    window.removeEventListener('mouseup', onDragEnd);
    if (dragFrame !== null) cancelAnimationFrame(dragFrame);
    dragFrame = null;
  }

  function selectAll(): void {
    const count = ctx.displayed.value.length;
    if (count === 0) return;
    anchor.value = 0;
    focusIndex.value = count - 1;
    ctx.requestDraw();
  }

  function clearSelection(): void {
    anchor.value = focusIndex.value = null;
  }

  /** Drops a selection that reaches past the records now shown. */
  function fitSelection(count: number): void {
    if (anchor.value !== null && (anchor.value >= count || (focusIndex.value ?? 0) >= count)) clearSelection();
  }

  function getSelectedLogs(): LogRecord[] {
    const r = range();
    if (!r) return [];
    return ctx.displayed.value.slice(r[0], r[1] + 1);
  }

  async function copySelection(): Promise<void> {
    const records = getSelectedLogs();
    if (records.length === 0) return;
    const text = copyText(records, ctx.copyOptions());
    await copyTextInWebView(text, () => ctx.root.value?.focus({ preventScroll: true }));
  }

  return {
    hover,
    selectionText,
    range,
    setHover,
    onHover,
    onPointerDown,
    onDragEnd,
    selectAll,
    clearSelection,
    fitSelection,
    getSelectedLogs,
    copySelection,
  };
}
