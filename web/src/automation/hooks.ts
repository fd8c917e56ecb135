// The automation contract of the configuration page. The test harness never
// reads visible texts: it finds elements by their semantic ids and test ids,
// and reads the page's state from hidden elements. Everything that derives an
// id, and every published state, goes through this module so the page and the
// generated harness files cannot drift apart.
import { getCurrentScope, inject, onActivated, onDeactivated, onScopeDispose, reactive, ref, watchEffect, type InjectionKey, type Ref } from 'vue';
import { logger } from '@/logger';
import { parameter_hooks, type AccessState, type ParameterHooks } from './ids';

export * from './ids';

/**
 * The attributes a control spreads onto its interactive element. A path that
 * yields no valid id is a catalogue fault: it is logged and the control simply
 * carries no hooks, so the page still renders.
 */
export function parameterAttributes(dataPath: string): Record<string, string> {
  let hooks: ParameterHooks;
  try {
    hooks = parameter_hooks(dataPath);
  } catch (error) {
    logger.error((error as Error).message);
    return {};
  }
  return {
    'data-ks-kind': hooks.kind,
    'data-ks-id': hooks.id,
    ...(hooks.part ? { 'data-ks-part': hooks.part } : {}),
    'data-testid': hooks.testId,
    'data-ks-aliases': hooks.aliases.join(','),
  };
}

// ---- sections ----

const sectionBase = (tabGroupOrKey: string): string => tabGroupOrKey.replace(/^__tab_/, '').replace(/^__section_/, '');

/** The section's id key: "overview", "app", "ext". */
const sectionIdKey = (tabGroupOrKey: string): string => sectionBase(tabGroupOrKey).replace(/[^A-Za-z0-9_]+/g, '_').toLowerCase();

export const sectionSemanticId = (tabGroupOrKey: string): string => `terminal.config.${sectionIdKey(tabGroupOrKey)}`;

export const sectionTestId = (tabGroupOrKey: string): string => `config-tab-${tabGroupOrKey.replace(/^__tab_/, '').replace(/[^A-Za-z0-9_-]+/g, '-')}`;

// ---- observation registry ----

type Provider = () => unknown;
const registry = reactive(new Map<string, Provider>());

/**
 * Publishes `provider` under the id `idOf()` for as long as the calling
 * component (or effect scope) lives. When the id changes or the scope ends,
 * the entry goes only if it still holds this provider: a newer component that
 * took the id over keeps it.
 */
export function register_observation(idOf: () => string, provider: Provider): void {
  let held = '';
  const release = () => {
    if (held && registry.get(held) === provider) registry.delete(held);
    held = '';
  };
  watchEffect(() => {
    const id = idOf();
    if (id === held) return;
    release();
    if (id) {
      registry.set(id, provider);
      held = id;
    }
  });
  if (getCurrentScope()) onScopeDispose(release);
}

/** Provided as true by a tree that is built off screen and never shown to anyone. */
export const OFFSTAGE: InjectionKey<boolean> = Symbol('offstage');

/**
 * True while the calling component is on screen. Pages are kept alive when
 * the user leaves them, and two pages share the form components: a page
 * that is not shown must give its observations up to the one that is.
 */
export function shownFlag(): Ref<boolean> {
  // A form built off screen is never shown: it publishes nothing.
  if (inject(OFFSTAGE, false)) return ref(false);
  const shown = ref(true);
  onActivated(() => (shown.value = true));
  onDeactivated(() => (shown.value = false));
  return shown;
}

export function read_observation(id: string): unknown {
  const provider = registry.get(id);
  return provider ? provider() : undefined;
}

// ---- access states ----

export const ACCESS_OBSERVATION_IDS: readonly string[] = Object.freeze([
  'terminal.config',
  'terminal.config.overview',
  'terminal.config.app',
  'terminal.config.ext',
  'dialog.lorawan_more',
  ...Array.from({ length: 16 }, (_, i) => `script.slot_${i + 1}.hex_mode`),
]);

interface PageObservation {
  ready: boolean;
  active: boolean;
}

interface TabsObservation {
  active: string;
  keys: string[];
  layout: 'tabs' | 'sidebar';
}

export interface AccessContext {
  route: string;
  eligible: boolean;
  sessionPort: string;
  path: string;
  page?: PageObservation | null;
  tabs?: TabsObservation | null;
  dialog?: unknown;
  mode?: unknown;
}

const CONFIG_ROUTE = '/desktop/serial-config';
const HOME_ROUTES = new Set(['/home', '/desktop/home']);
const SCRIPT_MODE_ID = /^script\.slot_\d+\.hex_mode$/;

export function observation_access_state(id: string, c: AccessContext): AccessState {
  if (!c.eligible || !c.path) return 'unknown';
  if (HOME_ROUTES.has(c.route)) return 'closed';
  if (c.route !== CONFIG_ROUTE || c.sessionPort !== c.path || !c.page || !c.page.active || !c.page.ready) return 'unknown';
  if (id === 'terminal.config') return 'open';
  const tabs = c.tabs;
  if (!tabs || tabs.layout !== 'tabs' || !tabs.active || !tabs.keys.includes(tabs.active)) return 'unknown';
  if (id.startsWith('terminal.config.')) {
    const key = id.slice('terminal.config.'.length);
    if (!tabs.keys.includes(key)) return 'unknown';
    return key === tabs.active ? 'open' : 'closed';
  }
  if (id === 'dialog.lorawan_more') {
    if (!tabs.keys.includes('overview') || (c.dialog === 'open' && tabs.active !== 'overview')) return 'unknown';
    return c.dialog === 'open' || c.dialog === 'closed' ? c.dialog : 'unknown';
  }
  if (SCRIPT_MODE_ID.test(id)) {
    if (!tabs.keys.includes('app') || (c.mode !== 'hex' && c.mode !== 'ascii')) return 'unknown';
    if (tabs.active === 'app') return c.mode === 'hex' ? 'open' : 'closed';
    return 'closed';
  }
  return 'unknown';
}

/** The access state of `id` for `path`, from the registered providers. */
export function currentAccessState(id: string, base: Omit<AccessContext, 'page' | 'tabs' | 'dialog' | 'mode'>): AccessState {
  return observation_access_state(id, {
    ...base,
    page: read_observation('terminal.config') as PageObservation | undefined,
    tabs: read_observation('terminal.config.tabs') as TabsObservation | undefined,
    dialog: read_observation('dialog.lorawan_more'),
    mode: read_observation(id),
  });
}

// ---- the safe subset of the working configuration ----

const SAFE_NUMBERS = ['lorawan.channel.start', 'lorawan.channel.end', 'lorawan.sf', 'lorawan.tx_power', 'lorawan.nb_trials'];
const SAFE_BOOLEANS = ['lorawan.ack', 'lorawan.adr'];

const at = (tree: unknown, path: string): unknown =>
  path.split('.').reduce<unknown>((node, key) => (node && typeof node === 'object' ? (node as Record<string, unknown>)[key] : undefined), tree);

/** The only configuration values ever published: radio settings, never keys or addresses. */
export function build_ui_draft_safe_subset(config: unknown): string {
  const values: Record<string, number | boolean> = {};
  for (const path of SAFE_NUMBERS) {
    const v = at(config, path);
    if (typeof v === 'number' && Number.isFinite(v)) values[path] = v;
  }
  for (const path of SAFE_BOOLEANS) {
    const v = at(config, path);
    if (typeof v === 'boolean') values[path] = v;
  }
  return JSON.stringify({ schemaVersion: 1, source: 'ui-draft', values });
}
