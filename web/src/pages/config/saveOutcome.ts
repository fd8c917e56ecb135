// What a save that did not finish tells the engineer, item by item: what the
// device confirmed, what left without an answer (the device may hold it), what
// it refused and what was never sent. Only a save of which nothing reached the
// device, or all of it was refused, is called "nothing was saved".
import type { SaveProgress } from '@/protocol/session';

type Translate = (key: string, params?: Record<string, unknown>) => string;

/** The items of a save that did not finish, each in one class. */
interface SaveOutcomeClasses {
  confirmed: string[];
  /** Sent without an answer: the device may hold them. */
  unconfirmed: string[];
  /** Answered with a refusal. */
  refused: string[];
  /** Never sent. */
  unsent: string[];
}

function classifySaveOutcome(progress: SaveProgress): SaveOutcomeClasses {
  const unconfirmed = [...new Set(progress.unconfirmed ?? [])];
  const unsent = [...new Set(progress.unsent ?? [])].filter((l) => !unconfirmed.includes(l));
  const refused = [...new Set(progress.pending)].filter((l) => !unconfirmed.includes(l) && !unsent.includes(l));
  return { confirmed: [...new Set(progress.acknowledged)], unconfirmed, refused, unsent };
}

/** The device may hold something of this save that it never confirmed. */
const mayHoldUnconfirmed = (progress: SaveProgress | null): boolean => (progress?.unconfirmed?.length ?? 0) > 0;

/**
 * One line per class that has items. `linkLost`: the link went down during the
 * save, so a re-read has to wait for the link to come back.
 */
export function saveOutcomeLines(progress: SaveProgress | null, linkLost: boolean, t: Translate): string[] {
  if (!progress) return [];
  const c = classifySaveOutcome(progress);
  const join = (items: readonly string[]) => items.join('、');
  const lines: string[] = [];
  if (c.confirmed.length === 0 && c.unconfirmed.length === 0) lines.push(t('config.save_none_acknowledged'));
  if (c.confirmed.length > 0) lines.push(t('config.save_acknowledged', { items: join(c.confirmed) }));
  if (c.unconfirmed.length > 0) {
    lines.push(t(linkLost ? 'config.save_unconfirmed_reconnect' : 'config.save_unconfirmed', { items: join(c.unconfirmed) }));
  }
  if (c.refused.length > 0) lines.push(t('config.save_still_pending', { items: join(c.refused) }));
  if (c.unsent.length > 0) lines.push(t('config.save_not_sent', { items: join(c.unsent) }));
  return lines;
}

/** The save left something not confirmed: the engineer is told until they close it, with a re-read at hand. */
export const outcomeNeedsNotice = (progress: SaveProgress | null): boolean =>
  !!progress && (progress.pending.length > 0 || mayHoldUnconfirmed(progress));

interface KeptEdits {
  identity: string;
  values: { path: string; value: unknown }[];
}

// Held beside the pages rather than in one, so that a page made anew (another
// layout, another link session) still gets them.
const kept = new Map<string, KeptEdits>();

/** The edits of a save the lost link cut short that the device did not confirm, for the next read of that device. */
export const unconfirmedEdits = {
  keep(link: string, edits: KeptEdits | null): void {
    if (edits && edits.identity && edits.values.length > 0) kept.set(link, edits);
    else kept.delete(link);
  },
  /** The kept edits, once, when the device just read is the one they were meant for. */
  take(link: string, identity: string): KeptEdits['values'] | null {
    const edits = kept.get(link);
    kept.delete(link);
    return edits && edits.identity === identity ? edits.values : null;
  },
};
