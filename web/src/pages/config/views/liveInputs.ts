// The inputs every data display receives, taken from the device tree first and
// the page's working copy second, and a one-second clock for the badge.
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue';
import { build_overview_summary, type OverviewSummary, type Translate } from '@/devices/realtimeDisplay';

type NextHeartbeatStatus = 'scheduled' | 'unknown' | 'disabled';

export interface LiveDataInputs {
  /** The type the device tree reports, 0 while it reports none. */
  treeType: number;
  sensor: Record<string, unknown>;
  anyBuffer: number[];
  nextHeartbeatAt: number | null;
  /** None before the first transmit notification: the badge then shows the heartbeat's age. */
  nextHeartbeatStatus: NextHeartbeatStatus | null;
}

type TreeLike = { info?: { dev_type?: unknown; region?: unknown; battery_level?: unknown }; sensor?: unknown; any_buffer?: unknown } | null | undefined;
type Notice = { nextHeartbeatStatus?: NextHeartbeatStatus; nextHeartbeatAt?: number } | null | undefined;

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

export function liveDataInputs(tree: TreeLike, working: TreeLike, notice: Notice): LiveDataInputs {
  const sensor = isRecord(tree?.sensor) ? tree.sensor : isRecord(working?.sensor) ? working.sensor : {};
  const anyBuffer = Array.isArray(tree?.any_buffer) ? tree.any_buffer : Array.isArray(working?.any_buffer) ? working.any_buffer : [];
  const at = Number(notice?.nextHeartbeatAt);
  return {
    treeType: Number(tree?.info?.dev_type) || 0,
    sensor,
    anyBuffer: anyBuffer as number[],
    nextHeartbeatAt: notice && Number.isFinite(at) ? at : null,
    nextHeartbeatStatus: notice?.nextHeartbeatStatus ?? null,
  };
}

/** Region and battery from the device tree, else the working copy, else region 0 and a full battery. */
export function overviewOf(tree: TreeLike, working: TreeLike, translate: Translate): OverviewSummary {
  const pick = (key: 'region' | 'battery_level', fallback: number): unknown => {
    const a = tree?.info?.[key];
    if (a !== undefined && a !== null) return a;
    const b = working?.info?.[key];
    return b !== undefined && b !== null ? b : fallback;
  };
  return build_overview_summary(pick('region', 0), pick('battery_level', 4), translate);
}

/** Milliseconds since the epoch, renewed once a second while the component lives. */
export function useSecondClock(): Ref<number> {
  const now = ref(Date.now());
  let timer: ReturnType<typeof setInterval> | null = null;
  onMounted(() => {
    timer = setInterval(() => (now.value = Date.now()), 1000);
  });
  onBeforeUnmount(() => {
    if (timer) clearInterval(timer);
  });
  return now;
}
