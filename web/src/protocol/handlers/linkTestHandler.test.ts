import { describe, expect, it } from 'vitest';
import { ProtocolParam } from '../../devices/model/protocolParam';
import { Command } from '../../codec/commands';
import { dispatch_instruction } from './index';
import { script_link_overall_status, type ScriptLinkTestItem } from './linkTestHandler';
import { makeContext, reply } from './testContext';

function testing(): ProtocolParam {
  const p = new ProtocolParam();
  p.link_test.lorawan.status = 'testing';
  return p;
}

describe('LoRaWAN link-test results', () => {
  it.each([
    ['new form', [0x00, 0xc4, 0xff, 0xf6, 0x0c]],
    ['older form', [0xc4, 0xff, 0xf6, 0x0c]],
  ])('stores the %s while a test may accept it', (_name, data) => {
    const ctx = makeContext(testing(), { can_accept_lorawan_link_test_result: () => true });
    dispatch_instruction(ctx, reply(Command.Test, data));
    expect(ctx.protocol_param.link_test.lorawan).toMatchObject({ status: 'success', rssi: -60, snr: -10, sf: 12 });
    expect(ctx.infos).toEqual(['[Handler] Lora test result rssi=-60, snr=-10, sf=12']);
  });

  it('ignores a stale result with a warning', () => {
    const ctx = makeContext(testing(), { can_accept_lorawan_link_test_result: false });
    dispatch_instruction(ctx, reply(Command.Test, [0x00, 0xc4, 0xff, 0xf6, 0x0c]));
    expect(ctx.protocol_param.link_test.lorawan.status).toBe('testing');
    expect(ctx.warnings).toEqual(['[Handler] Ignore stale Lora test result after test ended']);
  });
});

describe('script link-test results', () => {
  it('records what was sent, then what came back, and reveals the next slot', () => {
    const p = new ProtocolParam();
    p.link_test.script.items = [
      { send: '', recv: '', port: 0, status: 'idle', visible: false, updated_at: 0 },
      { send: '4142', recv: '', port: 0, status: 'testing', visible: true, updated_at: 0 },
      { send: '', recv: '', port: 0, status: 'idle', visible: false, updated_at: 0 },
      { send: '5354', recv: '', port: 1, status: 'idle', visible: false, updated_at: 0 },
    ];
    const ctx = makeContext(p);
    dispatch_instruction(ctx, reply(Command.Test, [0x01, 0x01, 0x00, 0x00, 0x41, 0x42]));
    dispatch_instruction(ctx, reply(Command.Test, [0x01, 0x01, 0x00, 0x01, 0x4f, 0x4b]));
    const items = p.link_test.script.items as ScriptLinkTestItem[];
    expect(items[1]).toMatchObject({ send: '4142', recv: '4f4b', status: 'success', visible: true });
    expect(items[3]).toMatchObject({ visible: true, status: 'testing' });
    expect(p.link_test.script.status).toBe('testing');
    expect(ctx.infos[1]).toBe('[Handler] Script test result id=1, port=0, dir=recv, data=4f4b');
  });

  it('fails a slot that received nothing', () => {
    const p = new ProtocolParam();
    dispatch_instruction(makeContext(p), reply(Command.Test, [0x01, 0x02, 0x01, 0x01]));
    expect(p.link_test.script.items[2]).toMatchObject({ status: 'failed', reason: 'no_response', port: 1, visible: true });
    expect(p.link_test.script.status).toBe('failed');
  });

  it.each<[string, Partial<ScriptLinkTestItem>[], string]>([
    ['no items', [], 'idle'],
    ['a hidden item with data', [{ visible: false, send: 'aa' }], 'testing'],
    ['all success', [{ visible: true, status: 'success' }], 'success'],
    ['mixed', [{ visible: true, status: 'success' }, { visible: true, status: 'failed' }], 'partial'],
    ['one still testing', [{ visible: true, status: 'testing' }, { visible: true, status: 'failed' }], 'testing'],
  ])('overall status with %s is %s', (_name, items, expected) => {
    const full = items.map((i) => ({ send: '', recv: '', port: 0, status: 'idle', visible: false, updated_at: 0, ...i }));
    expect(script_link_overall_status(full)).toBe(expected);
  });
});
