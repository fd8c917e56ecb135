// The DTU collection-round test as the link-test dialog runs it: the checks
// before a run, the run itself (which the user can cancel), and the rows that
// join the result with the plan it ran against.
import { dtu_round_field_bytes, dtu_round_output_bytes, hasUsableDtuRoundCapabilities } from '@/devices/capabilities';
import { copy_dtu_round_config, dtu_round_plan_snapshot, type DtuRoundPlan } from '@/devices/dtuRound';
import type { DtuRoundResult } from '@/devices/model/dtuRoundRecords';
import { shallowRef } from 'vue';
import { toHex } from '@/utils/bytes';

type Tree = {
  dtu_round?: DtuRoundPlan | null;
  dtu_round_capabilities?: { flags?: number } | null;
  info?: unknown;
} | null | undefined;

const COMBINED_MODE = 1;

export const isCombined = (tree: Tree): boolean => Number(tree?.dtu_round?.mode) === COMBINED_MODE;

interface ItemLayout {
  index: number;
  task_id: number;
  packet_id: number;
  register_offset: number;
  count: number;
  offset: number;
  packet_offset: number;
  bytes: number;
}

/** One entry per report field, in field order, with its place in the report and in its packet. */
export function itemLayout(plan: DtuRoundPlan | null | undefined): ItemLayout[] {
  const view = (plan ?? {}) as Parameters<typeof dtu_round_field_bytes>[0];
  const fields = (plan?.fields ?? []) as { task_id?: unknown; packet_id?: unknown; offset?: unknown; count?: unknown }[];
  const packetUsed = new Map<number, number>();
  let offset = 0;
  return fields.map((field, index) => {
    const bytes = dtu_round_field_bytes(view, field);
    const packet = Number(field.packet_id ?? 0);
    const packetOffset = packetUsed.get(packet) ?? 0;
    packetUsed.set(packet, packetOffset + bytes);
    const item = {
      index,
      task_id: Number(field.task_id ?? 0),
      packet_id: packet,
      register_offset: Number(field.offset ?? 0),
      count: Number(field.count ?? 0),
      offset,
      packet_offset: packetOffset,
      bytes,
    };
    offset += bytes;
    return item;
  });
}

interface PreviewRow extends ItemLayout {
  valid: boolean;
  hex: string;
}

const hexPairs = (bytes: readonly number[]): string => toHex(bytes, { separator: ' ' });

export function previewRows(plan: DtuRoundPlan | null | undefined, result: DtuRoundResult | null | undefined): PreviewRow[] {
  if (!result) return [];
  const data = result.data ?? [];
  return itemLayout(plan).map((item) => ({
    ...item,
    valid: Math.floor(Number(result.valid_fields ?? 0) / 2 ** item.index) % 2 === 1,
    hex: hexPairs(data.slice(item.packet_offset, item.packet_offset + item.bytes)),
  }));
}

/** "12–15" for a range of four registers, "12" for one. */
export const registerRange = (row: Pick<ItemLayout, 'register_offset' | 'count'>): string =>
  row.count > 1 ? `${row.register_offset}–${row.register_offset + row.count - 1}` : `${row.register_offset}`;

// ---- the page's test-result cache ----

export interface DtuTestPreviewCache {
  readonly result: DtuRoundResult | null;
  begin(): number;
  accept(token: number, result: DtuRoundResult, config: Tree): boolean;
  clear(): void;
}

/** A result is kept only for the newest run and only while it matches the configuration's plan. */
export function createDtuTestPreview(): DtuTestPreviewCache {
  let generation = 0;
  // Reactive, so the round editor's packet example follows an accepted result.
  const held = shallowRef<DtuRoundResult | null>(null);
  const keep = (value: DtuRoundResult | null) => {
    held.value = value;
  };
  return {
    get result() {
      return held.value;
    },
    begin() {
      generation += 1;
      keep(null);
      return generation;
    },
    accept(token, result, config) {
      const plan = config?.dtu_round;
      const fits =
        token === generation &&
        !!plan &&
        Number(result.revision) === Number(plan.revision) &&
        (result.data ?? []).length === dtu_round_output_bytes(plan as never);
      keep(fits ? (JSON.parse(JSON.stringify(result)) as DtuRoundResult) : null);
      return fits;
    },
    clear() {
      generation += 1;
      keep(null);
    },
  };
}

// ---- one run ----

export type PreviewMessage =
  | 'dtuRound.protocolRequired'
  | 'dtuRound.testSaveFirst'
  | 'config.link_test_script_failed_desc'
  | 'dtuRound.testResultExpired'
  | '';

interface PreviewOutcome {
  message: PreviewMessage;
  plan: DtuRoundPlan | null;
  result: DtuRoundResult | null;
  cancelled: boolean;
}

interface PreviewInputs {
  working: Tree;
  saved: Tree;
  runRoundTest?: ((index: number) => Promise<DtuRoundResult>) | null;
  cache: DtuTestPreviewCache;
  /** True once the user cancelled this run; a cancelled run shows nothing. */
  cancelled: () => boolean;
}

// The same plan however its fields are cut: the comparison a save makes.
const snapshotText = (plan: DtuRoundPlan | null | undefined) => JSON.stringify(dtu_round_plan_snapshot(plan, true));

/** The device holds a plan with tasks and fields, and it is the one on screen: a test may run. */
export function planSaved(working: Tree | null | undefined, saved: Tree | null | undefined): boolean {
  const plan = saved?.dtu_round;
  if (!plan || ((plan.tasks ?? []) as unknown[]).length === 0 || ((plan.fields ?? []) as unknown[]).length === 0) return false;
  return snapshotText(working?.dtu_round) === snapshotText(plan);
}

/** Checks, runs and judges one test round; never throws. */
export async function runRoundPreview(inputs: PreviewInputs): Promise<PreviewOutcome> {
  const token = inputs.cache.begin();
  const none = (message: PreviewMessage, cancelled = false): PreviewOutcome => ({ message, plan: null, result: null, cancelled });
  const caps = inputs.saved?.dtu_round_capabilities;
  if (!hasUsableDtuRoundCapabilities(inputs.saved as never) || !caps || (Number(caps.flags) & 1) === 0 || !inputs.runRoundTest) {
    return none('dtuRound.protocolRequired');
  }
  const saved = inputs.saved?.dtu_round;
  if (!saved || !planSaved(inputs.working, inputs.saved)) return none('dtuRound.testSaveFirst');
  const plan = copy_dtu_round_config(saved);
  plan.revision = Number(saved.revision ?? 0);
  let result: DtuRoundResult;
  try {
    result = await inputs.runRoundTest(0);
  } catch {
    return inputs.cancelled() ? none('', true) : none('config.link_test_script_failed_desc');
  }
  if (inputs.cancelled()) return none('', true);
  if (Number(result?.revision) !== Number(plan.revision)) return none('config.link_test_script_failed_desc');
  if (!inputs.cache.accept(token, result, inputs.working)) return none('dtuRound.testResultExpired');
  return { message: '', plan, result, cancelled: false };
}
