// The configuration page's parameters as the harness sees them, derived from
// the field catalogue and the automation hooks. Both harness files (the
// parameter manifest and the automation catalogue) start from this list.
import { catalogFields, config_field_catalog, type FieldEntry, type FieldOption } from '../../devices/fieldCatalog';
import { deviceTypeMemberName } from '../../devices/deviceTypes';
import { automation_test_id, config_field_alias, parameter_id_from_data_path } from '../ids';

type ControlKind = 'number' | 'enum' | 'boolean' | 'custom' | 'hex' | 'text' | 'range';

export interface HarnessParameter {
  id: string;
  /** The data paths behind the parameter: two for the channel range, none for the RTU panel. */
  paths: string[];
  labelKey: string;
  readOnly: boolean;
  kind: ControlKind;
  tab: string;
  deviceTypes: string[];
  runtimeDiscovery: boolean;
  valueSchema: Record<string, unknown>;
}

interface Visit {
  entry: FieldEntry;
  valueGroup?: FieldEntry;
  tab: string;
  deviceType?: number;
}

const RANGE_ID = 'lorawan.channel';
export const RTU_PANEL_ID = 'rtu.event_config';
export const RTU_PANEL_ADAPTER = 'rtu.event-config.v1';
const RTU_PANEL_LABEL = 'desktop.modules.rtuEventConfig.title';

function kindOf(entry: FieldEntry): ControlKind {
  switch (entry.type) {
    case 'number':
      return 'number';
    case 'select':
    case 'toggle':
      return 'enum';
    case 'switch':
      return 'boolean';
    case 'hex':
      return 'hex';
    case 'text':
      return 'text';
    default:
      return 'custom';
  }
}

// The parts of a definition that make two device types' fields "the same field".
const shape = (v: Visit): string => {
  const e = v.entry;
  return JSON.stringify([
    e.type,
    e.min,
    e.max,
    e.unit ?? v.valueGroup?.unit,
    typeof e.options === 'function' ? 'computed' : e.options,
    e.size,
    typeof e.readonly === 'function' ? 'computed' : e.readonly,
    e.hidden === undefined ? null : typeof e.hidden === 'function' ? 'computed' : e.hidden,
    e.default,
  ]);
};

function valueSchema(v: Visit): Record<string, unknown> {
  const e = v.entry;
  const kind = kindOf(e);
  const schema: Record<string, unknown> = {};
  if (kind === 'number') schema.type = 'number';
  else if (kind === 'boolean') schema.type = 'boolean';
  else if (kind === 'enum') {
    if (typeof e.options === 'function' || !e.options) schema.type = 'string';
    else {
      const values = (e.options as readonly FieldOption[]).filter((o) => !o.inactive).map((o) => o.value);
      schema.type = typeof values[0] === 'boolean' ? 'boolean' : 'number';
      schema.enum = values;
    }
  } else schema.type = 'string';
  if (e.default !== undefined) schema.default = e.default;
  if (typeof e.min === 'number') schema.minimum = e.min;
  if (typeof e.max === 'number') schema.maximum = e.max;
  const unit = e.unit ?? v.valueGroup?.unit;
  if (unit) schema['x-unit'] = unit;
  if (typeof e.size === 'number') {
    schema.minLength = e.size * 2;
    schema.maxLength = e.size * 2;
    schema.pattern = '^[0-9A-Fa-f]+$';
  }
  return schema;
}

const RANGE_SCHEMA = {
  type: 'object',
  properties: { start: { type: 'number', minimum: 0, maximum: 96 }, end: { type: 'number', minimum: 0, maximum: 96 } },
  required: ['start', 'end'],
  additionalProperties: false,
  'x-constraints': [{ left: '$.start', operator: 'lessThanOrEqual', right: '$.end' }],
};

/** Every field of the catalogue once per data path, with the device types that hold it. */
function visitsByPath(): Map<string, Visit[]> {
  const out = new Map<string, Visit[]>();
  for (const visit of catalogFields(config_field_catalog)) {
    const top = (config_field_catalog as Record<string, { _group?: { tabGroup?: string } }>)[visit.trail[0]];
    const typeKey = visit.trail.find((k) => /^\d+$/.test(k));
    const entry = visit.entry;
    const tab = top?._group?.tabGroup ?? 'app';
    const path = entry.type === 'custom' ? RTU_PANEL_ID : (entry.dataPath ?? '');
    if (!path) continue;
    const list = out.get(path) ?? [];
    list.push({ entry, valueGroup: visit.valueGroup, tab, deviceType: typeKey === undefined ? undefined : Number(typeKey) });
    out.set(path, list);
  }
  return out;
}

function supportOf(visits: Visit[]): { deviceTypes: string[]; runtimeDiscovery: boolean } {
  const numbers = new Set<number>();
  for (const v of visits) {
    if (v.deviceType !== undefined) numbers.add(v.deviceType);
    else for (const t of v.entry.deviceTypes ?? []) numbers.add(t);
  }
  const everyType = visits.some((v) => v.deviceType === undefined && !v.entry.deviceTypes);
  const deviceTypes = everyType ? [] : [...numbers].map((n) => deviceTypeMemberName(n) ?? String(n)).sort();
  const first = visits[0].entry;
  const runtimeDiscovery =
    first.hidden !== undefined ||
    typeof first.readonly === 'function' ||
    typeof first.options === 'function' ||
    new Set(visits.map(shape)).size > 1;
  return { deviceTypes, runtimeDiscovery };
}

const labelOf = (entry: FieldEntry, id: string): string => (typeof entry.label === 'string' ? entry.label : id);

/** The page's parameters in catalogue order: one per data path, the channel range as one, the RTU panels as one. */
export function harnessParameters(): HarnessParameter[] {
  const out: HarnessParameter[] = [];
  let range: HarnessParameter | null = null;
  for (const [path, visits] of visitsByPath()) {
    const first = visits[0];
    const support = supportOf(visits);
    if (path === RTU_PANEL_ID) {
      out.push({ id: RTU_PANEL_ID, paths: [], labelKey: RTU_PANEL_LABEL, readOnly: false, kind: 'custom', tab: 'script', ...support, valueSchema: { type: 'object', additionalProperties: true } });
      continue;
    }
    const { id, part } = parameter_id_from_data_path(path);
    if (id === RANGE_ID && part) {
      if (!range) {
        range = { id, paths: [], labelKey: 'group.lorawan_rf_params', readOnly: false, kind: 'range', tab: first.tab, ...support, valueSchema: RANGE_SCHEMA };
        out.push(range);
      }
      range.paths.push(path);
      continue;
    }
    const readOnly = first.entry.readonly === true;
    out.push({ id, paths: [path], labelKey: labelOf(first.entry, id), readOnly, kind: kindOf(first.entry), tab: first.tab, ...support, valueSchema: valueSchema(first) });
  }
  return out;
}

/** The locator of a parameter's control: its test id, and its field alias as the one alias. */
export const parameterLocator = (p: HarnessParameter, part?: string): { testId: string; aliases?: string[] } =>
  p.id === RTU_PANEL_ID
    ? { testId: automation_test_id('parameter', p.id) }
    : {
        testId: automation_test_id('parameter', p.id, part),
        aliases: [config_field_alias(part ? (p.paths.find((x) => x.endsWith(`.${part}`)) ?? p.paths[0]) : p.paths[0])],
      };
