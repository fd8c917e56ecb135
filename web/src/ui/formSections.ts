// Turns the field catalogue and the pair of configurations into the sections,
// subgroups and field records the automatic form draws. Pure: the form calls it
// again whenever the configuration, the device type or the language changes.
import { getByPath } from '@/codec/treePath';
import { is_dtu_type, is_rtu_type } from '@/devices/capabilities';
import { dtu_round_plan_snapshot, type DtuRoundPlan } from '@/devices/dtuRound';
import { canonicalRtuConfig } from '@/devices/rtuRecords';
import type { CatalogConfig, FieldEntry, FieldGroupMeta, FieldOption, FieldType } from '@/devices/fieldCatalog';
import { buildVisibilityContext, evaluateVisibilityRule, isFieldHidden, type VisibilityContext } from '@/devices/visibility';

type Translate = (key: string, params?: Record<string, unknown>) => string;

export interface FormOption {
  value: unknown;
  label: string;
  description?: string;
  disabled?: boolean;
  inactive?: boolean;
}

export interface FieldRecord {
  key: string;
  type: FieldType;
  label: string;
  description: string;
  options: FormOption[];
  min?: number;
  max?: number;
  /** A number the device keeps whole (every catalogue number that is not a float). */
  whole?: boolean;
  unit?: string;
  prefix?: string;
  size?: number;
  sensitive?: 'secret';
  readonly: boolean;
  path: string;
  bindPath: string;
  value: unknown;
  oldValue: unknown;
  isChanged: boolean;
}

interface SubgroupRecord {
  key: string;
  label: string;
  icon: string;
  fields: FieldRecord[];
  /** Inside a tab: a custom section kept as one block with its custom view. */
  isCustom?: boolean;
  customViewPath?: string;
  /** Inside a tab: a section turned into a block ("__section_<key>"), with its own subgroups below its fields. */
  subgroups?: SubgroupRecord[];
  scriptLike?: boolean;
  hasChanges?: boolean;
}

export interface SectionRecord {
  key: string;
  label: string;
  icon: string;
  fields: FieldRecord[];
  subgroups: SubgroupRecord[];
  isCustom: boolean;
  customViewPath?: string;
  tabGroup?: string;
  hasChanges: boolean;
  /** Drawn without a card frame around the whole section. */
  frameless?: boolean;
}

type Node = Record<string, unknown> & { _group?: FieldGroupMeta };

const isRecord = (v: unknown): v is Node => typeof v === 'object' && v !== null && !Array.isArray(v);
const isSimple = (v: unknown) => v === undefined || v === null || ['string', 'number', 'boolean'].includes(typeof v);

/**
 * Whether an edited value differs from the saved one for the change mark: an
 * absent saved value never marks; simple values compare as text (5 and "5"
 * are the same here), anything else by its JSON text.
 */
export function valueChanged(value: unknown, saved: unknown): boolean {
  if (saved === undefined) return false;
  if (value === saved) return false;
  if (isSimple(value) && isSimple(saved)) return String(value) !== String(saved);
  try {
    return JSON.stringify(value) !== JSON.stringify(saved);
  } catch {
    return true;
  }
}

function inferType(entry: FieldEntry): FieldType | null {
  if (typeof entry.type === 'string') return entry.type;
  if (entry.min !== undefined || entry.max !== undefined) return 'number';
  if (entry.options !== undefined) return 'select';
  if (entry.readonly !== undefined) return 'text';
  return null;
}

function text(spec: unknown, config: CatalogConfig | null, type: number, t: Translate, params?: Record<string, unknown>): string {
  const raw = typeof spec === 'function' ? (spec as (c: unknown, d: number) => unknown)(config, type) : spec;
  if (typeof raw !== 'string' || raw === '') return '';
  try {
    return t(raw, params);
  } catch {
    return raw;
  }
}

function fieldRecord(
  key: string,
  entry: FieldEntry,
  parentPath: string,
  config: CatalogConfig | null,
  saved: CatalogConfig | null,
  type: number,
  t: Translate,
  valueGroup?: FieldEntry,
): FieldRecord | null {
  const fieldType = inferType(entry);
  if (!fieldType) return null;
  const path = entry.dataPath ?? `${parentPath}.${key}`;
  const bindPath = entry.bindPath ?? path;
  const value = getByPath(config, bindPath);
  const rawOptions = typeof entry.options === 'function' ? entry.options(config, type) : (entry.options ?? []);
  const options: FormOption[] = (rawOptions as readonly (FieldOption | number | string | boolean)[]).map((o) =>
    isRecord(o)
      ? {
          value: o.value,
          label: text(o.label, config, type, t) || String(o.value),
          description: o.description ? text(o.description, config, type, t) : undefined,
          disabled: o.disabled === true,
          inactive: o.inactive === true,
        }
      : { value: o, label: String(o) },
  );
  let description = text(entry.description, config, type, t);
  if (fieldType === 'select' || fieldType === 'toggle') {
    const current = options.find((o) => String(o.value) === String(value));
    if (current?.description) description = current.description;
  }
  const readonly = typeof entry.readonly === 'function' ? !!entry.readonly(config, type) : !!entry.readonly;
  return {
    key,
    type: fieldType,
    label: text(entry.label, config, type, t) || key,
    description,
    options,
    min: entry.min,
    max: entry.max,
    whole: fieldType === 'number' && !entry.float32,
    unit: entry.unit ?? (['up', 'down', 'vtp', 'value'].includes(key) ? valueGroup?.unit : undefined),
    prefix: entry.prefix ? text(entry.prefix, config, type, t) : undefined,
    size: entry.size,
    sensitive: entry.sensitive,
    readonly,
    path,
    bindPath,
    value,
    oldValue: getByPath(saved, bindPath),
    isChanged: valueChanged(getByPath(config, path), getByPath(saved, path)),
  };
}

function visibleForType(entry: FieldEntry, ctx: VisibilityContext): boolean {
  if (isFieldHidden(entry, ctx)) return false;
  return !entry.deviceTypes || ctx.deviceType === 0 || entry.deviceTypes.includes(ctx.deviceType);
}

function itemLabel(groupKey: string, key: string, t: Translate): string | null {
  const m = /^item_(\d+)$/.exec(key);
  if (!m || !(groupKey === 'sensor' || groupKey === 'script')) return null;
  const n = Number(m[1]);
  return n === 0 ? t('fields.script.item_label_heartbeat') : t('fields.script.item_label_index', { index: n });
}

/** The entries of a group, with a sensor group's entries for the current device type walked in place. */
function entriesOf(groupKey: string, node: Node, type: number): [string, unknown][] {
  const out: [string, unknown][] = [];
  for (const [key, member] of Object.entries(node)) {
    if (key === '_group') continue;
    if (groupKey === 'sensor' && /^\d+$/.test(key)) {
      if (Number(key) === type && isRecord(member)) out.push(...Object.entries(member).filter(([k]) => k !== '_group'));
      continue;
    }
    out.push([key, member]);
  }
  return out;
}

interface BuildInput {
  meta: Record<string, unknown> | null | undefined;
  config: CatalogConfig | null;
  configOld: CatalogConfig | null;
  deviceType: number;
  t: Translate;
}

export function buildSections({ meta, config, configOld, deviceType, t }: BuildInput): SectionRecord[] {
  if (!meta || Object.keys(meta).length === 0) return [];
  const ctx = buildVisibilityContext(config, deviceType);
  const sections: SectionRecord[] = [];
  for (const [groupKey, groupNode] of Object.entries(meta)) {
    if (!isRecord(groupNode)) continue;
    const group = groupNode._group;
    if (group && evaluateVisibilityRule(group.hidden, ctx)) continue;
    const fields: FieldRecord[] = [];
    const subgroups: SubgroupRecord[] = [];
    for (const [key, member] of entriesOf(groupKey, groupNode, deviceType)) {
      if (!isRecord(member)) continue;
      const entry = member as FieldEntry;
      if (!visibleForType(entry, ctx)) continue;
      const field = fieldRecord(key, entry, groupKey, config, configOld, deviceType, t);
      if (field) {
        fields.push(field);
        continue;
      }
      const sub = member as Node;
      if (sub._group && evaluateVisibilityRule(sub._group.hidden, ctx)) continue;
      const subFields: FieldRecord[] = [];
      for (const [childKey, child] of Object.entries(sub)) {
        if (childKey === '_group' || !isRecord(child)) continue;
        if (!visibleForType(child as FieldEntry, ctx)) continue;
        const record = fieldRecord(childKey, child as FieldEntry, `${groupKey}.${key}`, config, configOld, deviceType, t, entry);
        if (record) subFields.push(record);
      }
      if (subFields.length === 0) continue;
      const label =
        itemLabel(groupKey, key, t) ??
        (text(sub._group?.label, config, deviceType, t, sub._group?.labelParams as Record<string, unknown> | undefined) ||
          text(sub.label, config, deviceType, t) ||
          key);
      subgroups.push({ key, label, icon: sub._group?.icon ?? 'settings', fields: subFields });
    }
    const keep =
      fields.length > 0 || subgroups.length > 0 || (groupKey === 'sensor' && is_dtu_type(deviceType)) || (groupKey !== 'sensor' && isRecord(group) && Object.keys(group).length > 0);
    if (!keep) continue;
    const custom = fields.find((f) => f.type === 'custom');
    const customEntry = custom ? (entriesOf(groupKey, groupNode, deviceType).find(([k]) => k === custom.key)?.[1] as FieldEntry | undefined) : undefined;
    const isCustom = !!customEntry?.customViewPath && subgroups.length === 0;
    const section: SectionRecord = {
      key: groupKey,
      label: text(group?.label, config, deviceType, t, group?.labelParams as Record<string, unknown> | undefined) || groupKey,
      icon: group?.icon ?? 'settings',
      fields: isCustom ? [] : fields,
      subgroups,
      isCustom,
      customViewPath: isCustom ? customEntry?.customViewPath : undefined,
      tabGroup: group?.tabGroup,
      hasChanges: false,
    };
    section.frameless = !isCustom && !isScriptLike(section, deviceType);
    section.hasChanges = isCustom
      ? customViewChanged(section.customViewPath, config, configOld, deviceType)
      : section.fields.some((f) => f.isChanged) ||
        subgroups.some((s) => s.fields.some((f) => f.isChanged)) ||
        (groupKey === 'sensor' && is_dtu_type(deviceType) && planChanged(config, configOld));
    sections.push(section);
  }
  return sections;
}

// The RTU panel and the DTU plan editor hold records the catalogue does not
// describe field by field; their marks compare the forms the device keeps.
const RTU_PANEL = /DesktopRtuEventConfigPanel$/;
const sameJson = (a: unknown, b: unknown): boolean => JSON.stringify(a) === JSON.stringify(b);

function planChanged(config: CatalogConfig | null, configOld: CatalogConfig | null): boolean {
  if (!configOld || !isRecord((config as Record<string, unknown> | null)?.dtu_round)) return false;
  const plan = (c: CatalogConfig | null) => (c as { dtu_round?: DtuRoundPlan } | null)?.dtu_round;
  return !sameJson(dtu_round_plan_snapshot(plan(config), true), dtu_round_plan_snapshot(plan(configOld), true));
}

function customViewChanged(path: string | undefined, config: CatalogConfig | null, configOld: CatalogConfig | null, deviceType: number): boolean {
  if (!path || !configOld || !config) return false;
  if (RTU_PANEL.test(path) && is_rtu_type(deviceType)) {
    try {
      return !sameJson(canonicalRtuConfig(deviceType, config), canonicalRtuConfig(deviceType, configOld));
    } catch {
      return true;
    }
  }
  if (/DtuRoundPanel$/.test(path)) return planChanged(config, configOld);
  return false;
}

const TABS = [
  { tab: 'overview', label: 'group.tab_overview', icon: 'dashboard' },
  { tab: 'app', label: 'group.tab_app_params', icon: 'tune' },
  { tab: 'ext', label: 'group.tab_ext_params', icon: 'extension' },
] as const;

const isItemKey = (key: string) => /^item_\d+$/.test(key);

/** Sections whose item subgroups belong in the script table rather than one card each. */
function isScriptLike(section: Pick<SectionRecord, 'key' | 'subgroups'>, deviceType: number): boolean {
  if (section.key === 'script') return true;
  return section.key === 'sensor' && (section.subgroups.some((g) => isItemKey(g.key)) || is_dtu_type(deviceType));
}

/**
 * The tabs layout: the sections regrouped by their tab (overview, app, ext, in
 * that order; a tab without sections does not exist), each section becoming
 * one block of its tab. A section with subgroups and no fields of its own is
 * shown as its subgroups titled "<section> (<subgroup>)". Sections without a
 * tab follow unchanged.
 */
export function groupIntoTabs(sections: SectionRecord[], deviceType: number, t: Translate): SectionRecord[] {
  const out: SectionRecord[] = [];
  for (const { tab, label, icon } of TABS) {
    const members = sections.filter((s) => s.tabGroup === tab);
    const blocks: SubgroupRecord[] = [];
    for (const s of members) {
      if (s.isCustom) {
        blocks.push({ key: s.key, label: s.label, icon: s.icon, fields: [], isCustom: true, customViewPath: s.customViewPath, hasChanges: s.hasChanges });
        continue;
      }
      const dtuSensor = s.key === 'sensor' && is_dtu_type(deviceType);
      if (s.fields.length === 0 && s.subgroups.length === 0 && !dtuSensor) continue;
      const scriptLike = isScriptLike(s, deviceType);
      const onlySubgroups = s.fields.length === 0 && s.subgroups.length > 0;
      blocks.push({
        key: `__section_${s.key}`,
        label: onlySubgroups && !scriptLike ? '' : s.label,
        icon: s.icon,
        fields: s.fields,
        subgroups: onlySubgroups ? s.subgroups.map((g) => (g.label ? { ...g, label: `${s.label} (${g.label})` } : g)) : s.subgroups,
        scriptLike,
        hasChanges: s.hasChanges,
      });
    }
    if (blocks.length === 0) continue;
    out.push({
      key: `__tab_${tab}`,
      label: t(label),
      icon,
      fields: [],
      subgroups: blocks,
      isCustom: false,
      tabGroup: tab,
      hasChanges: members.some((s) => s.hasChanges),
      frameless: true,
    });
  }
  out.push(...sections.filter((s) => !s.tabGroup || !TABS.some((x) => x.tab === s.tabGroup)));
  return out;
}

/**
 * The content of the LoRaWAN advanced dialog: the group built like a section
 * for the current configuration, whatever its own hidden rule says (the group
 * is kept out of the form and reached only through the dialog).
 */
export function buildLorawanMore(group: Record<string, unknown>, input: Omit<BuildInput, 'meta'>): SectionRecord | null {
  const own = (group._group ?? {}) as FieldGroupMeta;
  const { hidden: _hidden, ...shown } = own;
  return buildSections({ ...input, meta: { lorawanMore: { ...group, _group: shown } } })[0] ?? null;
}

/** The search of the sidebar: trimmed, lower case, matching labels, descriptions, keys and paths. */
export function filterSections(sections: SectionRecord[], query: string): SectionRecord[] {
  const q = query.trim().toLowerCase();
  if (!q) return sections;
  const hit = (f: FieldRecord) => [f.label, f.description, f.key, f.path].some((s) => s.toLowerCase().includes(q));
  const out: SectionRecord[] = [];
  for (const section of sections) {
    if (section.label.toLowerCase().includes(q)) {
      out.push(section);
      continue;
    }
    if (section.isCustom) continue;
    const fields = section.fields.filter(hit);
    const subgroups = section.subgroups
      .map((s) => (s.label.toLowerCase().includes(q) ? s : { ...s, fields: s.fields.filter(hit) }))
      .filter((s) => s.fields.length > 0);
    if (fields.length > 0 || subgroups.length > 0) out.push({ ...section, fields, subgroups });
  }
  return out;
}

/** The test id of a field's wrapper: its path with "." made "-". */
export const fieldTestId = (path: string): string => `config-field-${path.replace(/\./g, '-')}`;
