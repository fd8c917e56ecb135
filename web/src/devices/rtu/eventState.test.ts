import { describe, expect, it } from 'vitest';
import { RTU_PROFILE_12V, RTU_PROFILE_FULL } from '../rtuStatus';
import { boardScale, bottomRow, groupTitles, topRow } from './boardLayout';
import { checkEventForm, committedEventForm, committedScriptForm, loadEventState, loadScriptRows, loadUartCopy, toggleDiscreteBit } from './eventState';

describe('RTU event state', () => {
  it('reads an imported output with only the older keys', () => {
    const state = loadEventState({ relays: [{ allow_remote: false, timer_ms: 500 }] });
    expect(state.relays[0]).toMatchObject({ allow_remote_ctrl: false, timer_period_ms: 500, pulse_ms: 500 });
    const committed = committedEventForm(state).relays[0] as unknown as Record<string, unknown>;
    expect(Object.keys(committed)).not.toContain('timer_ms');
    expect(Object.keys(committed)).not.toContain('allow_remote');
  });

  it.each<[string, (s: ReturnType<typeof loadEventState>) => void, typeof RTU_PROFILE_FULL, string | null]>([
    ['a pulse timer with the default 1 s period and 1000 ms pulse', (s) => Object.assign(s.relays[0], { timer_enabled: true, timer_action: 3 }), RTU_PROFILE_FULL, 'rtu_config.relay.timer_pulse_conflict_error'],
    ['the same with a 2 s period', (s) => Object.assign(s.relays[0], { timer_enabled: true, timer_action: 3, timer_period_ms: 2000 }), RTU_PROFILE_FULL, null],
    ['a plain On timer', (s) => Object.assign(s.relays[0], { timer_enabled: true, timer_action: 1 }), RTU_PROFILE_FULL, null],
    ['limits in the wrong order on AV1', (s) => Object.assign(s.analogs[2], { upper_limit: 100, lower_limit: 200 }), RTU_PROFILE_FULL, 'rtu_config.analog.limit_order_error'],
    ['wrong limits on analog slot 1 of a 12 V board (not on the board)', (s) => Object.assign(s.analogs[1], { upper_limit: 100, lower_limit: 200 }), RTU_PROFILE_12V, null],
    ['a pulse conflict on output 3 of a 12 V board (not on the board)', (s) => Object.assign(s.relays[2], { timer_enabled: true, timer_action: 4 }), RTU_PROFILE_12V, null],
  ])('checks %s', (_name, edit, profile, key) => {
    const state = loadEventState({});
    edit(state);
    expect(checkEventForm(committedEventForm(state), profile)?.key ?? null).toBe(key);
  });

  it('names the analog channel by slot + 1', () => {
    const state = loadEventState({});
    Object.assign(state.analogs[2], { upper_limit: 5, lower_limit: 5 });
    expect(checkEventForm(committedEventForm(state), RTU_PROFILE_FULL)?.params).toEqual({ id: 3 });
  });

  it('clearing both report checkboxes of an input writes Off with flags 3', () => {
    const state = loadEventState({ inputs: [{ monitor_mode: 1, change_flags: 3 }] });
    Object.assign(state.inputs[0], toggleDiscreteBit(1, 3, 1, false));
    Object.assign(state.inputs[0], toggleDiscreteBit(state.inputs[0].monitor_mode, state.inputs[0].change_flags, 2, false));
    expect(committedEventForm(state).inputs[0]).toEqual({ enabled: true, monitor_mode: 0, change_flags: 3 });
  });

  it('a rule on Ai2 with flags 4 loads with flags 1', () => {
    const state = loadEventState({ relays: [{ rules: [{ enable: true, source_index: 1, action: 1, change_flags: 4 }] }] });
    expect(state.relays[0].rules[0].change_flags).toBe(1);
  });

  it('script rows: a periodic trigger switched off writes 0 and shows 60 again; slot 0 stays, its event off', () => {
    const config = {
      script: [{ script: 'hb', hex: '6862', is_open: true, period: 30, port: 2 }, { script: '', hex: '0103', is_open: true, period: 15, port: 1 }],
      script_events: [{ enable: true, source_index: 4, change_flags: 2 }],
      uart: { cfg: [{ baud: 4, data: 1, stop: 0, parity: 0 }] },
    };
    const rows = loadScriptRows(config, 5);
    expect(rows.map((r) => r.index)).toEqual([1, 2, 3, 4]);
    rows[0].period_enable = false;
    const form = committedScriptForm(config, rows, loadUartCopy(config));
    expect(form.script[0]).toBe(config.script[0]);
    expect(form.script[1]).toEqual({ script: '', hex: '0103', is_open: true, period: 0, port: 1 });
    expect(form.script_events[0]).toEqual({ enable: false, source_index: 0, change_flags: 1 });
    expect(form.uart.cfg).toEqual([{ baud: 4, data: 1, stop: 0, parity: 0 }, { baud: 11, data: 1, stop: 0, parity: 0 }]);
    expect(loadScriptRows({ script: form.script }, 5)[0]).toMatchObject({ period_enable: false, period: 60 });
  });
});

describe('RTU board picture', () => {
  it('draws 19 bottom pins and 12 contacts on a relay board, 14 pins and no top row on a 12 V board', () => {
    const full = bottomRow(RTU_PROFILE_FULL);
    expect(full.map((p) => p.label)).toEqual(['-', '+', 'GND', 'RX', 'TX', 'GND', 'B-', 'A+', 'AV1', 'AV2', 'GND', 'AI1', 'AI2', 'D1', 'D2', 'COM1', 'COM2', 'D3', 'D4']);
    expect(topRow(RTU_PROFILE_FULL)).toHaveLength(12);
    expect(bottomRow(RTU_PROFILE_12V)).toHaveLength(14);
    expect(topRow(RTU_PROFILE_12V)).toEqual([]);
  });

  it('spaces pins a pitch apart and 16 more where the title group changes', () => {
    const xs = bottomRow(RTU_PROFILE_FULL).slice(0, 5).map((p) => p.x);
    expect(xs).toEqual([64, 116, 184, 252, 304]);
    const titles = groupTitles(bottomRow(RTU_PROFILE_FULL));
    expect(titles.find((t) => t.macro === 'pow')).toEqual({ macro: 'pow', x: 90, width: 104 });
  });

  it('scales a 620-pixel panel by 0.5 and its texts by 2', () => {
    expect(boardScale(620)).toEqual({ scale: 0.5, textScale: 2, height: 200 });
  });
});
