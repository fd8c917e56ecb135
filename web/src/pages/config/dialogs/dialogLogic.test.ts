import { describe, expect, it } from 'vitest';
import {
  barLook,
  channelLabels,
  gridAxes,
  highestChannel,
  refitChannels,
  roundSummary,
  scanRequest,
  spreadingFactors,
  viewAverage,
} from './channelScanGrid';
import { itemLayout, previewRows, registerRange, createDtuTestPreview } from './dtuRoundPreview';
import { scriptSummary, summaryText, resultCell, type ScriptItem } from './linkTestView';
import { messagePieces } from '../../../components/config/dialogs/messageEmphasis';
import { hasEnabledScript } from './linkTestActions';

const result = (channel: number, sf: number, rssiAvg: number, round = 1) => ({
  frameType: 'result' as const,
  round,
  channel,
  sf,
  rssiAvg,
  raw: [],
});

describe('band map choices', () => {
  it.each<[string, object, number, number[]]>([
    ['CN470 without extended frequencies', { info: { region: 2 } }, 95, [7, 8, 9, 10, 11, 12]],
    ['US915', { info: { region: 8 } }, 63, [7, 8, 9, 10]],
    ['AS923-1', { info: { region: 0 } }, 1, [7, 8, 9, 10, 11, 12]],
    ['no configuration (region 0)', {}, 1, [7, 8, 9, 10, 11, 12]],
  ])('%s: highest channel and spreading factors', (_name, config, highest, sfs) => {
    expect(highestChannel(channelLabels(config))).toBe(highest);
    expect(spreadingFactors((config as { info?: { region?: number } }).info?.region ?? 0)).toEqual(sfs);
  });

  it('takes reported extended frequencies over the region and drops unusable ones', () => {
    const labels = channelLabels({ info: { region: 2 }, extend: { extend_freq: [470300000, 0, 470500000] } });
    expect(labels).toEqual(['470.3', '470.5']);
    expect(highestChannel(labels)).toBe(1);
  });

  it('sends the range ordered and clamped, and keeps a form inside a shrunk channel list', () => {
    const sfs = spreadingFactors(2);
    expect(scanRequest({ channelStart: 10, channelEnd: 3, sfStart: 7, sfEnd: 13 }, 95, sfs)).toEqual({
      channelStart: 3,
      channelEnd: 10,
      sfStart: 7,
      sfEnd: 12,
    });
    expect(scanRequest({ channelStart: Number.NaN, channelEnd: 2.5, sfStart: 9.5, sfEnd: 4 }, 95, sfs)).toEqual({
      channelStart: 0,
      channelEnd: 3,
      sfStart: 7,
      sfEnd: 10,
    });
    expect(refitChannels({ channelStart: 50, channelEnd: 90, sfStart: 7, sfEnd: 12 }, 7)).toMatchObject({
      channelStart: 7,
      channelEnd: 7,
    });
  });

  it('widens the grid to every reported cell', () => {
    const axes = gridAxes({ channelStart: 0, channelEnd: 7, sfStart: 7, sfEnd: 9 }, 95, [7, 8, 9, 10, 11, 12], {
      '40-11': result(40, 11, -100),
    });
    expect(axes.channels).toHaveLength(41);
    expect(axes.channels.at(-1)).toBe(40);
    expect(axes.sfs).toEqual([7, 8, 9, 10, 11]);
  });

  it.each<[number | null, number, string, boolean]>([
    [-105, 27, '#d97706', false],
    [-125, 5, '#14b8a6', false],
    [-124, 6, '#059669', false],
    [-80, 49, '#dc2626', false],
    [-96, 37, '#ea580c', false],
    [null, 3, '#14b8a6', true],
  ])('RSSI %s dBm draws a %i px bar in %s', (rssi, height, color, empty) => {
    const look = barLook(rssi === null ? null : { rssiAvg: rssi });
    expect(look).toMatchObject({ height, color, empty });
    expect(look.glow === null).toBe(empty);
  });

  it('summarises the round and the view average with halves rounded up', () => {
    expect(viewAverage({})).toBeNull();
    expect(viewAverage({ a: { rssiAvg: -100 }, b: { rssiAvg: -91 } })).toBe(-95);
    expect(roundSummary([result(4, 9, -90, 3)], null, { round: 2 })).toEqual({ round: 3, position: ' · CH4 / SF9' });
    expect(roundSummary([], { round: 5, channel: 1, sf: 7 }, null)).toEqual({ round: 5, position: ' · CH1 / SF7' });
    expect(roundSummary([], null, { round: 2 })).toEqual({ round: 2, position: '' });
  });
});

describe('script test summary', () => {
  const t = (key: string) => `<${key.split('.').pop()}>`;
  const item = (status: string, reason = '', visible = true, send = 'aa'): ScriptItem => ({ status, reason, visible, send, recv: '' });

  it.each<[string, string, (ScriptItem | null)[], string, string]>([
    ['nothing shown yet', 'testing', [null, item('idle', '', false, '')], '<link_test_script_waiting>', 'is-testing'],
    ['all slots busy', 'failed', [null, item('failed', 'busy'), item('failed', 'busy')], '<link_test_result_busy>', 'is-warning'],
    ['all succeeded', 'success', [null, item('success'), item('success')], '2/2 <link_test_status_success>', 'is-success'],
    ['all failed', 'failed', [null, item('failed', 'no_response')], '0/1 <link_test_status_success> · 1 <link_test_status_failed>', 'is-failed'],
    [
      'a framed slot not yet shown counts as pending',
      'testing',
      [null, item('success'), item('idle', '', false, 'bb')],
      '1/2 <link_test_status_success> · 1 <link_test_status_testing>',
      'is-testing',
    ],
    ['mixed at the end', 'failed', [null, item('success'), item('failed', 'no_response')], '1/2 <link_test_status_success> · 1 <link_test_status_failed>', 'is-warning'],
  ])('%s', (_name, status, items, text, stateClass) => {
    const s = scriptSummary({ status, items: items as ScriptItem[] });
    expect(summaryText(s, t)).toBe(text);
    expect(s.stateClass).toBe(stateClass);
  });

  it.each<[string, string, string, string]>([
    ['success', '', 'config.link_test_result_success', 'positive'],
    ['failed', 'busy', 'config.link_test_result_busy', 'warning'],
    ['failed', 'not_executed', 'config.link_test_result_not_executed', 'negative'],
    ['failed', 'no_response', 'config.link_test_result_failed', 'negative'],
    ['testing', '', 'config.link_test_result_testing', 'primary'],
  ])('result cell of a %s/%s row', (status, reason, key, color) => {
    expect(resultCell({ id: 1, status, reason, send: '', recv: '' })).toMatchObject({ key, color });
  });

  it('finds a testable slot in the working copy first, never slot 0 or a LoRa slot', () => {
    const slots = (list: object[]) => ({ script: list });
    expect(hasEnabledScript(slots([{ is_open: true }, { is_open: false }]), null)).toBe(false);
    expect(hasEnabledScript(slots([{}, { is_open: true, port: 2 }]), null)).toBe(false);
    expect(hasEnabledScript(slots([{}, { is_open: true }]), null)).toBe(true);
    expect(hasEnabledScript(slots([]), slots([{}, {}, { is_open: true, port: 1 }]))).toBe(true);
  });
});

describe('collection round rows', () => {
  const plan = {
    revision: 7,
    tasks: [
      { id: 1, function: 3 },
      { id: 2, function: 1 },
    ],
    fields: [
      { task_id: 1, packet_id: 0, offset: 4, count: 2 },
      { task_id: 2, packet_id: 0, offset: 0, count: 3 },
      { task_id: 1, packet_id: 1, offset: 10, count: 1 },
    ],
  };

  it('lays the fields out in the report and in their packet', () => {
    expect(itemLayout(plan).map((i) => [i.bytes, i.offset, i.packet_offset])).toEqual([
      [4, 0, 0],
      [3, 4, 4],
      [2, 7, 0],
    ]);
  });

  it('joins validity bits and data with the layout', () => {
    const rows = previewRows(plan, { revision: 7, valid_fields: 0b101, data: [0x0a, 0xb, 0, 1, 2, 3, 4, 5, 6] } as never);
    expect(rows.map((r) => [r.valid, r.hex])).toEqual([
      [true, '0A 0B 00 01'],
      [false, '02 03 04'],
      [true, '0A 0B'],
    ]);
    expect(registerRange(rows[0])).toBe('4–5');
    expect(registerRange(rows[2])).toBe('10');
  });

  it('keeps a result only for the newest run and a matching plan', () => {
    const cache = createDtuTestPreview();
    const good = { revision: 7, valid_fields: 7, data: new Array(9).fill(0) } as never;
    const first = cache.begin();
    const second = cache.begin();
    expect(cache.accept(first, good, { dtu_round: plan } as never)).toBe(false);
    expect(cache.accept(second, { ...(good as object), revision: 8 } as never, { dtu_round: plan } as never)).toBe(false);
    expect(cache.accept(second, good, { dtu_round: plan } as never)).toBe(true);
    expect(cache.result).toMatchObject({ revision: 7 });
    cache.clear();
    expect(cache.result).toBeNull();
  });
});

describe('confirmation message emphasis', () => {
  it.each<[string, boolean, [string, boolean][]]>([
    ['Press “Factory Reset”', true, [['Press ', false], ['“', false], ['Factory Reset', true], ['”', false]]],
    ['Press “Factory Reset”', false, [['Press “Factory Reset”', false]]],
    ['点击「重启」后再试', true, [['点击', false], ['「', false], ['重启', true], ['」', false], ['后再试', false]]],
    ['Empty “” stays plain', true, [['Empty “” stays plain', false]]],
    ['no quotes', true, [['no quotes', false]]],
  ])('%s (emphasis %s)', (message, emphasis, pieces) => {
    expect(messagePieces(message, emphasis).map((p) => [p.text, p.strong])).toEqual(pieces);
  });
});
