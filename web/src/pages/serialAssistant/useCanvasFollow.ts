// Following and pausing in the canvas viewer: the view keeps to the newest
// record until the user scrolls away, and a pause freezes the shown records
// while the live list goes on growing; the count of records that arrived
// meanwhile is what the "new data" badge shows.
import { computed, ref, shallowRef, type Ref } from 'vue';
import { FOLLOW_DISTANCE, newDataCount, type LogRecord } from '@/pages/serialAssistant/canvasModel';

interface FollowContext {
  logs: () => readonly LogRecord[];
  scroller: Ref<HTMLElement | null>;
  relayout: () => void;
  requestDraw: () => void;
}

export function useCanvasFollow(ctx: FollowContext) {
  const paused = ref(false);
  const pausedCopy = shallowRef<readonly LogRecord[]>([]);
  const following = ref(true);
  const countAtFollow = ref(0);
  const liveCount = ref(0);
  /** Bumped whenever the live list changed in place, so `displayed` is read again. */
  const displayRevision = ref(0);
  let programmaticScroll = false;

  const displayed = computed<readonly LogRecord[]>(() => {
    void displayRevision.value;
    return paused.value ? pausedCopy.value : ctx.logs();
  });
  const newCount = computed(() => newDataCount(liveCount.value, paused.value, pausedCopy.value.length, countAtFollow.value));

  function distanceToBottom(): number {
    const el = ctx.scroller.value;
    return el ? el.scrollHeight - el.scrollTop - el.clientHeight : 0;
  }

  function onScroll(): void {
    if (programmaticScroll) programmaticScroll = false;
    else setFollowing(distanceToBottom() < FOLLOW_DISTANCE);
    ctx.requestDraw();
  }

  function setFollowing(on: boolean): void {
    if (following.value === on) return;
    following.value = on;
    countAtFollow.value = liveCount.value;
  }

  /** Scrolls without the scroll counting as the user leaving the bottom. */
  function scrollProgrammatically(top: number): void {
    const el = ctx.scroller.value;
    if (!el) return;
    programmaticScroll = true;
    el.scrollTop = top;
  }

  function onWheel(event: WheelEvent): void {
    const el = ctx.scroller.value;
    if (!el) return;
    const unit = event.deltaMode === 1 ? 28 : event.deltaMode === 2 ? el.clientHeight : 1;
    el.scrollTop += event.deltaY * unit;
  }

  function scrollToBottom(): void {
    if (paused.value) return;
    setFollowing(true);
    requestAnimationFrame(() => {
      const el = ctx.scroller.value;
      if (!el) return;
      ctx.relayout();
      scrollProgrammatically(el.scrollHeight);
      ctx.requestDraw();
    });
  }

  function pause(): void {
    pausedCopy.value = ctx.logs().slice();
    paused.value = true;
    setFollowing(false);
  }

  function resume(): void {
    pausedCopy.value = [];
    paused.value = false;
    setFollowing(true);
    countAtFollow.value = liveCount.value;
    scrollToBottom();
  }

  function returnToBottom(): void {
    if (paused.value) resume();
    else scrollToBottom();
  }

  return {
    paused,
    pausedCopy,
    following,
    countAtFollow,
    liveCount,
    displayRevision,
    displayed,
    newCount,
    onScroll,
    onWheel,
    setFollowing,
    scrollProgrammatically,
    scrollToBottom,
    pause,
    resume,
    returnToBottom,
  };
}
