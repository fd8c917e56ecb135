import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseInlineMarkdown, parseReleaseNotes } from './releaseNotes';
import { applyDownloadEvent, emptyProgress, formatByteSize, progressSizeText } from './progress';
import { scheduleAutoUpdateCheck, silentCheckDue } from './schedule';
import type { DownloadEvent } from '@/platform/updater';

const txt = (text: string) => ({ type: 'text', text });

describe('parseReleaseNotes', () => {
  it('reads headings, both list kinds and paragraphs with inline marks', () => {
    const body = ['## Title', '- one', '- two', '1. three', 'plain **bold** and `code`'].join('\n');
    expect(parseReleaseNotes(body)).toEqual([
      { type: 'heading', level: 2, content: [txt('Title')] },
      { type: 'ul', items: [[txt('one')], [txt('two')]] },
      { type: 'ol', items: [[txt('three')]] },
      {
        type: 'paragraph',
        content: [txt('plain '), { type: 'strong', text: 'bold' }, txt(' and '), { type: 'code', text: 'code' }],
      },
    ]);
  });

  it.each([
    ['four hash signs', '#### deep', [{ type: 'paragraph', content: [txt('#### deep')] }]],
    ['hash directly before a letter', '#tag', [{ type: 'paragraph', content: [txt('#tag')] }]],
    ['blank before the hash', ' # x', [{ type: 'paragraph', content: [txt(' # x')] }]],
    ['a lone item numbered 3', '3. only', [{ type: 'ol', items: [[txt('only')]] }]],
    ['a list line ending in a lone carriage return', '- a\r\r\n- b', [{ type: 'ul', items: [[txt('a')], [txt('b')]] }]],
    ['kinds do not mix', '- a\n1. b', [{ type: 'ul', items: [[txt('a')]] }, { type: 'ol', items: [[txt('b')]] }]],
    ['empty lines are skipped, text lines stay apart', 'a\n\n  \nb', [
      { type: 'paragraph', content: [txt('a')] },
      { type: 'paragraph', content: [txt('b')] },
    ]],
    ['no notes', '', []],
  ])('%s', (_name, body, expected) => {
    expect(parseReleaseNotes(body)).toEqual(expected);
  });

  it('keeps markup as text', () => {
    expect(parseReleaseNotes('<img src=x onerror=alert(1)>')).toEqual([
      { type: 'paragraph', content: [txt('<img src=x onerror=alert(1)>')] },
    ]);
  });
});

describe('parseInlineMarkdown', () => {
  it.each([
    ['underscored word', 'foo_bar_baz', [txt('foo'), { type: 'em', text: 'bar' }, txt('baz')]],
    ['double underscore', '__x__', [{ type: 'strong', text: 'x' }]],
    ['star emphasis', 'a *b* c', [txt('a '), { type: 'em', text: 'b' }, txt(' c')]],
    ['code wins over emphasis inside it', '`a_b_c`', [{ type: 'code', text: 'a_b_c' }]],
    ['unclosed marks stay text', '**open', [txt('**open')]],
  ])('%s', (_name, text, expected) => {
    expect(parseInlineMarkdown(text)).toEqual(expected);
  });
});

describe('byte sizes and progress', () => {
  it.each([
    [0, '0B'],
    [1023, '1023B'],
    [1024, '1.0KB'],
    [1280, '1.3KB'],
    [1048575, '1024.0KB'],
    [1048576, '1.0MB'],
    [3355443, '3.2MB'],
  ])('formatByteSize(%d) = %s', (n, text) => {
    expect(formatByteSize(n)).toBe(text);
  });

  const run = (events: DownloadEvent[]) => events.reduce(applyDownloadEvent, emptyProgress());

  it('holds at 99 % until the end is reported', () => {
    const p = run([
      { event: 'Started', data: { contentLength: 1_000_000 } },
      { event: 'Progress', data: { chunkLength: 995_000 } },
    ]);
    expect(p.percent).toBe(99);
    expect(progressSizeText(p)).toBe('971.7KB / 976.6KB');
    const done = applyDownloadEvent(p, { event: 'Finished' });
    expect(done.percent).toBe(100);
    expect(progressSizeText(done)).toBe('976.6KB / 976.6KB');
  });

  it('without a size shows only the received bytes and no percent', () => {
    const p = run([
      { event: 'Started', data: {} },
      { event: 'Progress', data: { chunkLength: 2048 } },
    ]);
    expect(p.percent).toBe(0);
    expect(progressSizeText(p)).toBe('2.0KB');
    expect(applyDownloadEvent(p, { event: 'Finished' }).percent).toBe(100);
  });

  it('never lets the percent fall', () => {
    const p = run([
      { event: 'Started', data: { contentLength: 100 } },
      { event: 'Progress', data: { chunkLength: 50 } },
      { event: 'Started', data: { contentLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 1 } },
    ]);
    expect(p.percent).toBe(50);
  });
});

describe('silent check schedule', () => {
  const now = Date.UTC(2026, 0, 10, 12);
  const hours = (h: number) => h * 3_600_000;

  it.each([
    ['absent', null, true],
    ['not a number', 'abc', true],
    ['23 hours old', String(now - hours(23)), false],
    ['24 hours old', String(now - hours(24)), true],
    ['in the future within a day', String(now + hours(23)), false],
    ['far in the future (a clock that was wrong)', String(now + hours(24 * 365)), true],
  ])('stored time %s: due %s', (_name, stored, due) => {
    expect(silentCheckDue(stored, now)).toBe(due);
  });

  describe('timers', () => {
    beforeEach(() => {
      vi.useFakeTimers({ now });
      vi.stubGlobal('window', {});
      const store = new Map<string, string>();
      vi.stubGlobal('localStorage', {
        getItem: (k: string) => store.get(k) ?? null,
        setItem: (k: string, v: string) => void store.set(k, v),
      });
    });
    afterEach(() => {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    });

    it('checks silently 10 s later at the next idle moment, stamping the time first', () => {
      const order: string[] = [];
      const idle = vi.fn((cb: () => void, opts: { timeout: number }) => {
        order.push(`idle ${opts.timeout}`);
        setTimeout(cb, 100);
        return 1;
      });
      vi.stubGlobal('window', { requestIdleCallback: idle, cancelIdleCallback: vi.fn() });
      const check = vi.fn((silent: boolean) => order.push(`check ${silent} ${localStorage.getItem('desktop_update_last_checked_at')}`));
      scheduleAutoUpdateCheck(check);
      vi.advanceTimersByTime(9_999);
      expect(check).not.toHaveBeenCalled();
      vi.advanceTimersByTime(101);
      expect(order).toEqual(['idle 5000', `check true ${now + 10_100}`]);
    });

    it('runs at once after the delay without idle callbacks', () => {
      const check = vi.fn();
      scheduleAutoUpdateCheck(check);
      vi.advanceTimersByTime(10_000);
      expect(check).toHaveBeenCalledWith(true);
    });

    it('a recent check schedules nothing; cancel stops a pending one', () => {
      localStorage.setItem('desktop_update_last_checked_at', String(now - hours(1)));
      const check = vi.fn();
      scheduleAutoUpdateCheck(check);
      expect(vi.getTimerCount()).toBe(0);
      localStorage.setItem('desktop_update_last_checked_at', '');
      scheduleAutoUpdateCheck(check).cancel();
      vi.advanceTimersByTime(20_000);
      expect(check).not.toHaveBeenCalled();
    });
  });
});
