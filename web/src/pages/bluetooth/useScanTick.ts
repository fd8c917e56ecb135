// A slow clock for the scan indicators: a few steps a second while `active`
// and the window is shown. Endless CSS animations would make the compositor
// draw every frame, which without a GPU costs a large part of a core.
import { onBeforeUnmount, onMounted, ref, watch } from 'vue';

const SCAN_TICK_MS = 250;

export function useScanTick(active: () => boolean) {
  const tick = ref(0);
  const hidden = ref(typeof document !== 'undefined' && document.visibilityState === 'hidden');
  let timer: ReturnType<typeof setInterval> | null = null;
  function update(): void {
    const run = active() && !hidden.value;
    if (run && timer === null) timer = setInterval(() => tick.value++, SCAN_TICK_MS);
    if (!run && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  }
  const onVisibility = () => {
    hidden.value = document.visibilityState === 'hidden';
    update();
  };
  watch(active, update, { immediate: true });
  onMounted(() => document.addEventListener('visibilitychange', onVisibility));
  onBeforeUnmount(() => {
    document.removeEventListener('visibilitychange', onVisibility);
    if (timer !== null) clearInterval(timer);
    timer = null;
  });
  return tick;
}
