import { describe, expect, it } from 'vitest';
import { buildVisibilityContext, evaluateVisibilityRule, isFieldHidden, type VisibilityRule } from './visibility';
import { ProtocolParam } from './model/protocolParam';

const ctx = (config: object, type?: number | string) => buildVisibilityContext(config, type);

describe('evaluateVisibilityRule', () => {
  const withRegion = ctx({ info: { region: 5 }, lorawan: { activate: false }, event: { mode: 2 } }, 52);
  const noRegion = ctx({ info: {} }, 52);

  it.each<[string, VisibilityRule, boolean]>([
    ['absent', undefined, false],
    ['true', true, true],
    ['empty record', {}, false],
    ['any of none', { any: [] }, false],
    ['all of none', { all: [] }, true],
    ['any short-circuits', { any: [false, true] }, true],
    ['all nested', { all: [true, { deviceTypeIn: [52] }] }, true],
    ['deviceTypeIn decides before regionIn', { deviceTypeIn: [52], regionIn: [6] }, true],
    ['deviceTypeNotIn', { deviceTypeNotIn: [16, 19] }, true],
    ['regionIn', { regionIn: [5] }, true],
    ['regionNotIn', { regionNotIn: [0, 16, 32, 48] }, true],
    ['featureMissing', { featureMissing: 'x' }, true],
    ['featureHas', { featureHas: 'x' }, false],
    ['pathEquals false', { pathEquals: { path: 'lorawan.activate', value: false } }, true],
    ['pathNotEquals', { pathNotEquals: { path: 'event.mode', value: 2 } }, false],
    ['strict equality', { pathEquals: { path: 'event.mode', value: '2' } }, false],
    ['predicate gets the config', (config) => (config as { event: { mode: number } }).event.mode === 2, true],
  ])('%s', (_name, rule, expected) => {
    expect(evaluateVisibilityRule(rule, withRegion)).toBe(expected);
  });

  it('treats an unknown region as neither in nor out', () => {
    expect(evaluateVisibilityRule({ regionIn: [5] }, noRegion)).toBe(false);
    expect(evaluateVisibilityRule({ regionNotIn: [5] }, noRegion)).toBe(false);
  });

  it('an absent path value differs from false', () => {
    expect(evaluateVisibilityRule({ pathEquals: { path: 'lorawan.activate', value: false } }, noRegion)).toBe(false);
  });
});

describe('buildVisibilityContext', () => {
  it.each([
    ['', 0],
    [undefined, 0],
    ['19', 19],
    [16, 16],
  ])('device type %j gives %i', (type, expected) => {
    expect(ctx({}, type).deviceType).toBe(expected);
  });

  it('reads the region from a real parameter model and matches no type for non-numeric text', () => {
    const param = new ProtocolParam();
    param.info.region = 8;
    expect(ctx(param, 'x').deviceType).toBeNaN();
    expect(ctx(param, 16)).toMatchObject({ region: 8, features: [] });
    expect(ctx({ info: { region: '8' } }, 16).region).toBeUndefined();
  });
});

it('isFieldHidden follows the rule and is false without rule or instruction', () => {
  const c = ctx({ lorawan: { activate: false } }, 16);
  expect(isFieldHidden({}, c)).toBe(false);
  expect(isFieldHidden({ instruction: 0x13 }, c)).toBe(false);
  expect(isFieldHidden({ hidden: { pathEquals: { path: 'lorawan.activate', value: false } } }, c)).toBe(true);
});

describe('rule context edges', () => {
  it.each<[string, object, number | string | undefined, VisibilityRule, boolean]>([
    ['region absent is unknown', { info: {} }, 1, { regionNotIn: [0, 16, 32, 48] }, false],
    ['region as text is unknown', { info: { region: '0' } }, 1, { regionNotIn: [0, 16, 32, 48] }, false],
    ['region 16 is listed', { info: { region: 16 } }, 1, { regionNotIn: [0, 16, 32, 48] }, false],
    ['pathEquals false against 0', { lorawan: { activate: 0 } }, 1, { pathEquals: { path: 'lorawan.activate', value: false } }, false],
    ['pathEquals false against absent', {}, 1, { pathEquals: { path: 'lorawan.activate', value: false } }, false],
    ['device type as text', {}, '16', { deviceTypeIn: [16] }, true],
    ['absent device type is Idle', {}, undefined, { deviceTypeIn: [0] }, true],
    ['empty deviceTypeIn never hides', {}, 5, { deviceTypeIn: [] }, false],
  ])('%s', (_n, config, type, rule, expected) => {
    expect(evaluateVisibilityRule(rule, ctx(config, type))).toBe(expected);
  });
});
