import { describe, expect, it } from 'vitest';
import { outcomeNeedsNotice, saveOutcomeLines } from './saveOutcome';

const t = (key: string, params?: Record<string, unknown>) => (params ? `${key}: ${String(params.items)}` : key);
const progress = (p: { acknowledged?: string[]; unconfirmed?: string[]; unsent?: string[]; refused?: string[] }) => ({
  acknowledged: p.acknowledged ?? [],
  unconfirmed: p.unconfirmed ?? [],
  unsent: p.unsent ?? [],
  pending: [...(p.refused ?? []), ...(p.unconfirmed ?? []), ...(p.unsent ?? [])],
  written: [],
});

describe('the outcome of a save that did not finish', () => {
  it.each([
    {
      name: 'the first frame sent and unanswered, the rest never sent, link lost',
      p: progress({ unconfirmed: ['Script 1', 'Script 2'], unsent: ['Script 3'] }),
      linkLost: true,
      lines: ['config.save_unconfirmed_reconnect: Script 1、Script 2', 'config.save_not_sent: Script 3'],
      notice: true,
    },
    {
      name: 'a single batch sent and unanswered, link up (cancelled while it waited)',
      p: progress({ unconfirmed: ['Send period'] }),
      linkLost: false,
      lines: ['config.save_unconfirmed: Send period'],
      notice: true,
    },
    {
      name: 'confirmed, refused and never sent',
      p: progress({ acknowledged: ['SF'], refused: ['Relay 1'], unsent: ['Analog 1'] }),
      linkLost: false,
      lines: ['config.save_acknowledged: SF', 'config.save_still_pending: Relay 1', 'config.save_not_sent: Analog 1'],
      notice: true,
    },
    {
      name: 'nothing left the link: nothing was saved, and what was not sent is named',
      p: progress({ unsent: ['SF', 'ADR'] }),
      linkLost: true,
      lines: ['config.save_none_acknowledged', 'config.save_not_sent: SF、ADR'],
      notice: true,
    },
    {
      name: 'every item refused: nothing was saved',
      p: progress({ refused: ['SF'] }),
      linkLost: false,
      lines: ['config.save_none_acknowledged', 'config.save_still_pending: SF'],
      notice: true,
    },
    {
      name: 'everything confirmed before the cancel',
      p: progress({ acknowledged: ['SF', 'ADR'] }),
      linkLost: false,
      lines: ['config.save_acknowledged: SF、ADR'],
      notice: false,
    },
  ])('$name', ({ p, linkLost, lines, notice }) => {
    expect(saveOutcomeLines(p, linkLost, t)).toEqual(lines);
    expect(outcomeNeedsNotice(p)).toBe(notice);
  });

  it('an item in two classes is named once, in the one that may have reached the device', () => {
    const p = { acknowledged: [], unconfirmed: ['Script 1'], unsent: ['Script 1', 'Script 2'], pending: ['Script 1', 'Script 2'], written: [] };
    expect(saveOutcomeLines(p, false, t)).toEqual(['config.save_unconfirmed: Script 1', 'config.save_not_sent: Script 2']);
  });

  it('no progress known: nothing to say', () => {
    expect(saveOutcomeLines(null, true, t)).toEqual([]);
    expect(outcomeNeedsNotice(null)).toBe(false);
  });
});
