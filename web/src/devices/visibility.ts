// Evaluator of the declarative rules that hide configuration fields and RTU
// palette nodes by device type, region, features and parameter values.
import { getByPath } from '../codec/treePath';
import { isInstructionSupported } from './capabilities';

type VisibilityPredicate = (config: unknown) => unknown;

interface PathValueRule {
  path: string;
  value: unknown;
}

interface VisibilityRuleRecord {
  any?: VisibilityRule[];
  all?: VisibilityRule[];
  deviceTypeIn?: number[];
  deviceTypeNotIn?: number[];
  regionIn?: number[];
  regionNotIn?: number[];
  featureMissing?: string;
  featureHas?: string;
  pathEquals?: PathValueRule;
  pathNotEquals?: PathValueRule;
}

export type VisibilityRule = boolean | VisibilityPredicate | VisibilityRuleRecord | null | undefined;

export interface VisibilityContext {
  config: unknown;
  deviceType: number;
  region: number | undefined;
  features: string[];
}

// Empty in this build: no type has optional features yet.
const DEVICE_FEATURES: Readonly<Record<number, { features: readonly string[] }>> = Object.freeze({});

export function buildVisibilityContext(config: unknown, deviceType?: number | string | null): VisibilityContext {
  const type = deviceType ? Number(deviceType) : 0;
  const region = getByPath(config, 'info.region');
  const entry = Object.prototype.hasOwnProperty.call(DEVICE_FEATURES, type) ? DEVICE_FEATURES[type] : undefined;
  return {
    config,
    deviceType: type,
    region: typeof region === 'number' ? region : undefined,
    features: entry ? [...entry.features] : [],
  };
}

const has = (rule: object, key: keyof VisibilityRuleRecord): boolean => Object.prototype.hasOwnProperty.call(rule, key);
const numbersInclude = (list: unknown, n: number | undefined): boolean =>
  Array.isArray(list) && n !== undefined && list.some((v) => Number(v) === n);

export function evaluateVisibilityRule(rule: VisibilityRule, context: VisibilityContext): boolean {
  if (rule === undefined || rule === null) return false;
  if (typeof rule === 'function') return !!rule(context.config);
  if (typeof rule === 'boolean') return rule;
  if (typeof rule !== 'object') return false;
  const r = rule as VisibilityRuleRecord;
  if (has(r, 'any')) return Array.isArray(r.any) && r.any.some((sub) => evaluateVisibilityRule(sub, context));
  if (has(r, 'all')) return Array.isArray(r.all) && r.all.every((sub) => evaluateVisibilityRule(sub, context));
  if (has(r, 'deviceTypeIn')) return numbersInclude(r.deviceTypeIn, context.deviceType);
  if (has(r, 'deviceTypeNotIn')) return !numbersInclude(r.deviceTypeNotIn, context.deviceType);
  if (has(r, 'regionIn')) return context.region !== undefined && numbersInclude(r.regionIn, context.region);
  if (has(r, 'regionNotIn')) return context.region !== undefined && !numbersInclude(r.regionNotIn, context.region);
  if (has(r, 'featureMissing')) return !context.features.includes(String(r.featureMissing));
  if (has(r, 'featureHas')) return context.features.includes(String(r.featureHas));
  if (has(r, 'pathEquals')) return !!r.pathEquals && getByPath(context.config, r.pathEquals.path) === r.pathEquals.value;
  if (has(r, 'pathNotEquals')) {
    return !!r.pathNotEquals && getByPath(context.config, r.pathNotEquals.path) !== r.pathNotEquals.value;
  }
  return false;
}

interface VisibilityField {
  hidden?: VisibilityRule;
  instruction?: number;
}

export function isFieldHidden(field: VisibilityField, context: VisibilityContext): boolean {
  if (evaluateVisibilityRule(field.hidden, context)) return true;
  return field.instruction !== undefined && !isInstructionSupported(field.instruction, context.deviceType);
}

// The operations under their own names.
export const visibility_context = buildVisibilityContext;
export const evaluate_visibility_rule = evaluateVisibilityRule;
export const is_field_hidden = isFieldHidden;
