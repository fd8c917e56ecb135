import { describe, expect, it } from 'vitest';
import { effectScope, nextTick, ref } from 'vue';
import {
  build_ui_draft_safe_subset,
  observation_access_state,
  parameterAttributes,
  parameter_hooks,
  parameter_id_from_data_path,
  read_observation,
  register_observation,
  sectionSemanticId,
  sectionTestId,
  validate_semantic_id,
  type AccessContext,
} from './hooks';

describe('parameter ids from data paths', () => {
  it.each([
    ['sensor.temp.up', 'sensor.temp.up', undefined, 'ks-parameter--sensor.temp.up', 'config-field-sensor-temp-up'],
    ['uart.cfg[1].parity', 'uart.cfg.slot_1.parity', undefined, 'ks-parameter--uart.cfg.slot_1.parity', 'config-field-uart-cfg[1]-parity'],
    ['script[0].period', 'script.slot_0.period', undefined, 'ks-parameter--script.slot_0.period', 'config-field-script[0]-period'],
    ['device_config.slots[0]', 'device_config.slots.slot_0', undefined, 'ks-parameter--device_config.slots.slot_0', 'config-field-device_config-slots[0]'],
    ['Extend.Fast-Mode', 'extend.fast_mode', undefined, 'ks-parameter--extend.fast_mode', 'config-field-Extend-Fast-Mode'],
    ['region', 'config.region', undefined, 'ks-parameter--config.region', 'config-field-region'],
    ['lorawan.channel.start', 'lorawan.channel', 'start', 'ks-parameter--lorawan.channel--start', 'config-field-lorawan-channel-start'],
    ['lorawan.channel.end', 'lorawan.channel', 'end', 'ks-parameter--lorawan.channel--end', 'config-field-lorawan-channel-end'],
  ])('%s', (path, id, part, testId, alias) => {
    expect(parameter_id_from_data_path(path)).toEqual(part ? { id, part } : { id });
    expect(parameter_hooks(path)).toEqual({ id, ...(part ? { part } : {}), kind: 'parameter', testId, aliases: [alias] });
  });

  it('refuses paths that give no valid semantic id, naming the path', () => {
    for (const path of ['sensor.2temp', '1abc.x', 'lorawan..sf', '']) {
      expect(() => parameter_id_from_data_path(path)).toThrow(`无法从 dataPath 生成稳定 Parameter ID: ${path}`);
    }
    expect(() => validate_semantic_id('Terminal.config')).toThrow('无效的 Korvanstep 语义 ID: Terminal.config');
    expect(validate_semantic_id('script.slot_3.hex')).toBe('script.slot_3.hex');
  });

  it('spreads onto a control as attributes; a bad path gives none', () => {
    expect(parameterAttributes('lorawan.sf')).toEqual({
      'data-ks-kind': 'parameter',
      'data-ks-id': 'lorawan.sf',
      'data-testid': 'ks-parameter--lorawan.sf',
      'data-ks-aliases': 'config-field-lorawan-sf',
    });
    expect(parameterAttributes('lorawan.channel.end')['data-ks-part']).toBe('end');
    expect(parameterAttributes('x.9y')).toEqual({});
  });

  it('names sections after their tab group', () => {
    expect([sectionSemanticId('__tab_overview'), sectionSemanticId('__section_App-Main'), sectionTestId('__tab_app')]).toEqual([
      'terminal.config.overview',
      'terminal.config.app_main',
      'config-tab-app',
    ]);
    expect(sectionTestId('__section_a b.c')).toBe('config-tab-__section_a-b-c');
  });
});

describe('observation registry', () => {
  it('keeps an entry for the scope, follows id changes and never removes a newer provider', async () => {
    const id = ref('x.first');
    const a = () => 'a';
    const b = () => 'b';
    const first = effectScope();
    first.run(() => register_observation(() => id.value, a));
    expect(read_observation('x.first')).toBe('a');
    id.value = 'x.second';
    await nextTick();
    expect([read_observation('x.first'), read_observation('x.second')]).toEqual([undefined, 'a']);

    const second = effectScope();
    second.run(() => register_observation(() => 'x.second', b));
    first.stop();
    expect(read_observation('x.second')).toBe('b');
    second.stop();
    expect(read_observation('x.second')).toBeUndefined();
  });
});

describe('access states', () => {
  const open: AccessContext = {
    route: '/desktop/serial-config',
    eligible: true,
    sessionPort: '/dev/ttyA',
    path: '/dev/ttyA',
    page: { ready: true, active: true },
    tabs: { active: 'app', keys: ['overview', 'app', 'ext'], layout: 'tabs' },
    dialog: 'closed',
    mode: 'hex',
  };
  const hex = 'script.slot_3.hex_mode';

  it.each<[string, Partial<AccessContext>, string, string]>([
    ['classic layout or first-start choice', { eligible: false }, 'terminal.config', 'unknown'],
    ['no path asked for', { path: '' }, 'terminal.config', 'unknown'],
    ['home route', { route: '/desktop/home', page: null }, 'terminal.config.app', 'closed'],
    ['home route, even for a foreign port', { route: '/home', path: '/dev/other' }, hex, 'closed'],
    ['another port than the session', { path: '/dev/other' }, 'terminal.config', 'unknown'],
    ['another route', { route: '/desktop/tools' }, 'terminal.config', 'unknown'],
    ['page not ready', { page: { ready: false, active: true } }, 'terminal.config', 'unknown'],
    ['page not shown', { page: { ready: true, active: false } }, 'terminal.config', 'unknown'],
    ['page shown and ready', {}, 'terminal.config', 'open'],
    ['page open without tabs value', { tabs: null }, 'terminal.config', 'open'],
    ['active section', {}, 'terminal.config.app', 'open'],
    ['other section', {}, 'terminal.config.ext', 'closed'],
    ['section not among keys', { tabs: { active: 'app', keys: ['app', 'ext'], layout: 'tabs' } }, 'terminal.config.overview', 'unknown'],
    ['sidebar layout', { tabs: { active: 'app', keys: ['app'], layout: 'sidebar' } }, 'terminal.config.app', 'unknown'],
    ['active section not among keys', { tabs: { active: 'x', keys: ['app'], layout: 'tabs' } }, 'terminal.config.app', 'unknown'],
    ['dialog closed', {}, 'dialog.lorawan_more', 'closed'],
    ['dialog open on overview', { dialog: 'open', tabs: { active: 'overview', keys: ['overview', 'app'], layout: 'tabs' } }, 'dialog.lorawan_more', 'open'],
    ['dialog open while another section shows', { dialog: 'open' }, 'dialog.lorawan_more', 'unknown'],
    ['dialog animating', { dialog: 'unknown' }, 'dialog.lorawan_more', 'unknown'],
    ['dialog without an overview section', { tabs: { active: 'app', keys: ['app'], layout: 'tabs' } }, 'dialog.lorawan_more', 'unknown'],
    ['hex card on the app section', {}, hex, 'open'],
    ['ascii card on the app section', { mode: 'ascii' }, hex, 'closed'],
    ['hex card while overview shows', { tabs: { active: 'overview', keys: ['overview', 'app'], layout: 'tabs' } }, hex, 'closed'],
    ['read-only card publishes nothing', { mode: undefined }, hex, 'unknown'],
    ['no app section', { tabs: { active: 'ext', keys: ['ext'], layout: 'tabs' } }, hex, 'unknown'],
  ])('%s', (_name, change, id, expected) => {
    expect(observation_access_state(id, { ...open, ...change })).toBe(expected);
  });
});

describe('safe subset of the working configuration', () => {
  it('publishes only the finite radio numbers and the two flags, in order, without spaces', () => {
    const config = {
      lorawan: {
        adr: true,
        ack: 1,
        sf: '9',
        tx_power: 17,
        nb_trials: Number.NaN,
        channel: { start: 8, end: 15 },
        app_key: '00112233445566778899AABBCCDDEEFF',
        dev_addr: '01020304',
      },
    };
    expect(build_ui_draft_safe_subset(config)).toBe(
      '{"schemaVersion":1,"source":"ui-draft","values":{"lorawan.channel.start":8,"lorawan.channel.end":15,"lorawan.tx_power":17,"lorawan.adr":true}}',
    );
    expect(build_ui_draft_safe_subset(null)).toBe('{"schemaVersion":1,"source":"ui-draft","values":{}}');
  });
});
