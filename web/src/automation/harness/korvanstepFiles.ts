// The harness files served under /korvanstep/: the parameter manifest, the
// automation catalogue with its lock, compiled manifest and report, and their
// digests. Generated at build time from the field catalogue and the page's
// automation hooks; the application itself never reads them.
//
// The harness pins these files by digest, and the harness side was generated
// in three runs of different ages. The parameter manifest and the catalogue
// therefore keep the few entries each of those runs had (CARRIED_* below):
// regenerating them from today's catalogue alone would change ids the
// harness's own recipes already name.
import { createHash } from 'node:crypto';
import { automation_test_id } from '../ids';
import { harnessParameters, parameterLocator, RTU_PANEL_ADAPTER, RTU_PANEL_ID, type HarnessParameter } from './fieldParameters';
import { toYaml } from './yaml';

const PRODUCT_ID = 'com.kx.belvarin';
const MANIFEST_APP_VERSION = '26.8.37-1';
const CATALOG_PRODUCT_VERSION = '26.10.12-1625';
/** The word that names the desktop shell's WebDriver endpoint. */
const SHELL_DRIVER = 'shell-webdriver';
const SCHEMA_SERVER = 'https://schemas.korvanstep.invalid';
const PROTOCOL_DESCRIPTOR = 'protocol/quorvanta-terminal-v1.json';
const PROTOCOL_MODULE = 'protocol/quorvanta-terminal-v1.mjs';

const READBACK = ['lorawan.ack', 'lorawan.adr', 'lorawan.channel', 'lorawan.sf', 'lorawan.tx_power'];
const CATALOG_READBACK = ['lorawan.ack', 'lorawan.adr', 'lorawan.sf', 'lorawan.tx_power'];
const SLOTS = Array.from({ length: 16 }, (_, i) => i + 1);

// ---- digests and line ends ----

const toCrlf = (text: string): string => text.replace(/\r\n/g, '\n').replace(/\n/g, '\r\n');
const lfSha256 = (text: string): string => createHash('sha256').update(text.replace(/\r\n/g, '\n'), 'utf8').digest('hex');
const json = (value: unknown): string => `${JSON.stringify(value, null, 2)}\n`;

// ---- parameters ----

function slotZero(from: HarnessParameter | undefined, suffix: 'hex' | 'port'): HarnessParameter | null {
  return from ? { ...from, id: `script.slot_0.${suffix}`, paths: [`script[0].${suffix}`] } : null;
}

/** The parameter manifest's view: without two later fields, with the heartbeat slot's payload and port. */
function manifestParameters(all: HarnessParameter[]): HarnessParameter[] {
  const byId = new Map(all.map((p) => [p.id, p]));
  const carried = [slotZero(byId.get('script.slot_1.hex'), 'hex'), slotZero(byId.get('script.slot_1.port'), 'port')].filter((p): p is HarnessParameter => !!p);
  return [...all.filter((p) => p.id !== 'device_config.slots.slot_0' && p.id !== 'uart.transparent_enable'), ...carried].sort((a, b) =>
    a.id < b.id ? -1 : a.id > b.id ? 1 : 0,
  );
}

/** The catalogue's writable parameters: the RTU panel is an action there; it knows the frequency mode switch. */
function catalogParameters(all: HarnessParameter[]): HarnessParameter[] {
  const out = all.filter((p) => !p.readOnly && p.id !== RTU_PANEL_ID);
  out.push({ id: 'lorawan.freq_mode', paths: ['lorawan.freq_mode'], labelKey: 'fields.lorawan.freq_mode', readOnly: false, kind: 'boolean', tab: 'overview', deviceTypes: [], runtimeDiscovery: false, valueSchema: { type: 'boolean' } });
  return out;
}

const COMPLETION = {
  state: 'terminal.config.operation',
  correlateBy: 'data-operation-id',
  startWhen: { attribute: 'data-state', equals: 'busy' },
  successWhen: { attribute: 'data-result', equals: 'succeeded' },
  failureWhen: { attribute: 'data-result', equals: 'failed' },
  timeoutMs: 30000,
};

function manifestEntry(p: HarnessParameter): Record<string, unknown> {
  const control: Record<string, unknown> = { kind: p.kind };
  if (p.kind === 'range') control.parts = { start: parameterLocator(p, 'start'), end: parameterLocator(p, 'end') };
  else if (p.id === RTU_PANEL_ID) Object.assign(control, { adapter: RTU_PANEL_ADAPTER, locator: parameterLocator(p) });
  else control.locator = parameterLocator(p);
  return {
    id: p.id,
    labelKey: p.labelKey,
    access: p.readOnly ? 'read-only' : 'read-write',
    risk: p.readOnly ? 'read' : p.id === 'lorawan.channel' ? 'disconnecting' : 'normal',
    revision: 1,
    support: { deviceTypes: p.deviceTypes, runtimeDiscovery: p.runtimeDiscovery },
    valueSchema: p.valueSchema,
    ui: { control, navigation: [{ kind: 'section', target: `terminal.config.${p.tab}` }], page: 'terminal.config' },
    apply: p.readOnly
      ? { action: null, idempotent: true, strategy: 'deferred' }
      : { action: 'terminal.config.write', idempotent: false, strategy: 'explicit-action' },
    completion: COMPLETION,
    lifecycle: { activation: p.id === 'lorawan.adr' ? 'next-cycle' : 'immediate', reconnectRequired: false, rereadAfterApply: true, restartAction: null },
    verification: {
      comparison: 'exact',
      uiReadable: true,
      externalReadback: p.readOnly ? 'unavailable' : READBACK.includes(p.id) ? 'required' : 'recommended',
    },
  };
}

const MANIFEST_ACTIONS: ReadonlyArray<[string, boolean, string, string[]]> = [
  ['terminal.config.read', true, 'read', ['config-read']],
  ['terminal.config.connect', false, 'normal', ['config-connect']],
  ['terminal.config.write', false, 'normal', ['config-write', 'config-write-pending']],
  ['terminal.config.disconnect', true, 'disconnecting', ['config-disconnect']],
  ['terminal.restart', false, 'disconnecting', []],
  ['dialog.lorawan_more.open', true, 'read', ['config-lorawan-more']],
  ['dialog.lorawan_more.close', true, 'read', ['config-lorawan-more-close']],
];

function parameterManifest(all: HarnessParameter[] = harnessParameters()): Record<string, unknown> {
  return {
    $schema: `${SCHEMA_SERVER}/belvarin-parameter-manifest/v1.json`,
    actions: MANIFEST_ACTIONS.map(([id, idempotent, risk, aliases]) => ({
      id,
      idempotent,
      risk,
      locator: { testId: automation_test_id('action', id), ...(aliases.length ? { aliases } : {}) },
    })),
    application: {
      automation: { contractVersion: '1.0.0', driver: SHELL_DRIVER },
      id: PRODUCT_ID,
      name: 'Belvarin',
      platforms: ['macos', 'windows'],
      version: MANIFEST_APP_VERSION,
    },
    compatibility: { minimumKorvanstepContract: '1.0.0' },
    events: [],
    generator: { name: 'belvarin-korvanstep-manifest', version: '1.0.0' },
    manifestId: `${PRODUCT_ID}.parameters`,
    pages: [{ id: 'terminal.config', locator: { testId: 'ks-page--terminal.config', aliases: ['desktop-config-page'] } }],
    parameters: manifestParameters(all).map(manifestEntry),
    schemaVersion: '1.0.0',
    sections: ['app', 'ext', 'overview', 'script'].map((s) => ({ id: `terminal.config.${s}`, locator: { testId: `ks-section--terminal.config.${s}` } })),
    states: [
      {
        id: 'terminal.config.operation',
        locator: { testId: 'ks-state--terminal.config.operation', aliases: ['config-operation-ready', 'config-activity-mask'] },
      },
    ],
  };
}

// ---- the automation catalogue ----

const SUPPORT = { platforms: ['macos', 'windows'], products: [PRODUCT_ID] };
const EVIDENCE = { level: 'standard', redact: ['secret'] };
const RESOURCE_MATCH = { resourceFrom: 'profile.resources.terminal', attribute: 'data-serial-path', field: 'path' };
const display = (name: string, description = name) => ({ zh: { name, description } });

function surfaces(): Record<string, unknown> {
  const access = (id: string, open: string, close?: string) => ({ observation: `${id}.access`, openWhen: 'open', open, ...(close ? { close } : {}) });
  const out: Record<string, unknown> = {
    'terminal.desktop': { kind: 'page', locator: { semanticId: 'terminal.desktop' } },
    'terminal.home': { kind: 'page', locator: { semanticId: 'terminal.home' }, readyWhen: { observation: 'terminal.home.ready', equals: 'ready' } },
    'terminal.config': { kind: 'page', locator: { semanticId: 'terminal.config' }, access: access('terminal.config', 'terminal.home.serial.candidate.open_config') },
  };
  for (const s of ['app', 'ext', 'overview', 'script']) {
    const id = `terminal.config.${s}`;
    out[id] = { kind: 'section', parent: 'terminal.config', locator: { semanticId: id }, ...(s === 'script' ? {} : { access: access(id, `${id}.open`) }) };
  }
  out['dialog.lorawan_more'] = {
    kind: 'dialog',
    parent: 'terminal.config.overview',
    locator: { testId: 'config-lorawan-more-dialog' },
    access: access('dialog.lorawan_more', 'dialog.lorawan_more.open', 'dialog.lorawan_more.close'),
  };
  for (const n of SLOTS) {
    const id = `script.slot_${n}.hex_mode`;
    out[id] = { kind: 'section', parent: 'terminal.config.app', locator: { semanticId: `script.slot_${n}.hex` }, access: access(id, `script.slot_${n}.mode.hex`, `script.slot_${n}.mode.ascii`) };
  }
  return out;
}

const surfaceOfTab = (tab: string): string => `terminal.config.${tab}`;

function parameterItem(p: HarnessParameter): Record<string, unknown> {
  const slot = /^script\.slot_(\d+)\.hex$/.exec(p.id);
  const surface = slot ? `script.slot_${slot[1]}.hex_mode` : p.id === 'lorawan.freq_mode' ? 'terminal.config.overview' : surfaceOfTab(p.tab);
  const control = p.kind === 'enum' ? 'select' : p.kind === 'boolean' ? 'switch' : p.kind === 'custom' ? 'hex' : p.kind;
  const readback = CATALOG_READBACK.includes(p.id);
  return {
    kind: 'parameter',
    parameter: p.kind === 'range' ? p.valueSchema : p.valueSchema.enum || p.valueSchema.minLength ? p.valueSchema : p.valueSchema.type,
    on: 'desktop',
    surface,
    control,
    at: { semanticId: p.id },
    apply: 'terminal.config.write',
    ...(readback
      ? {
          verify: { observation: `${p.id}.readback`, comparator: 'equals' },
          verifyOn: 'device',
          lifecycle: {
            accessHandoff: {
              resourceFrom: 'profile.resources.terminal',
              release: { action: 'terminal.config.disconnect', waitFor: 'terminal.config.connection', equals: 'disconnected', timeout: '30s' },
              reacquire: { action: 'terminal.config.connect', waitFor: 'terminal.config.connection', equals: 'connected', timeout: '30s' },
            },
          },
        }
      : { verify: 'self' }),
    risk: 'low',
    approval: 'none',
    permissions: ['terminal.config.write'],
    evidence: EVIDENCE,
    recovery: { mode: 'restore-snapshot', allowed: ['restore-snapshot', 'keep'] },
    support: { ...SUPPORT, deviceTypes: p.deviceTypes },
    configuration: { path: p.paths.length === 1 ? p.paths[0] : p.id, applyAt: surface, verifyAt: surface },
    display: display(p.labelKey),
  };
}

type Obs = [id: string, type: unknown, on: 'desktop' | 'device', surface: string, read: unknown, at: Record<string, unknown>];

function observationItems(all: HarnessParameter[]): Obs[] {
  const state = (id: string, type: unknown, surface: string, at: Record<string, unknown> = { semanticId: id }): Obs => [id, type, 'desktop', surface, 'state', at];
  const ops = { enum: ['ready', 'busy', 'succeeded', 'failed', 'cancelled'] };
  const accessType = { enum: ['open', 'closed', 'unknown'] };
  const out: Obs[] = [
    state('terminal.config.active_tab', 'string', 'terminal.config'),
    state('terminal.config.connection', { enum: ['connected', 'disconnected', 'connecting'] }, 'terminal.config'),
    state('terminal.config.pending_changes', { enum: ['clean', 'dirty', 'unknown'] }, 'terminal.config'),
    state('terminal.config.operation', ops, 'terminal.config'),
    state('terminal.config.read.operation', ops, 'terminal.desktop'),
    state('terminal.config.disconnect.operation', ops, 'terminal.desktop'),
    ['terminal.config.snapshot', 'object', 'desktop', 'terminal.config', 'value', { semanticId: 'terminal.config.snapshot' }],
    ['terminal.config.ui_draft.safe_subset', 'object', 'desktop', 'terminal.config', 'value', { semanticId: 'terminal.config.ui_draft.safe_subset' }],
  ];
  const accessIds = ['terminal.config', 'terminal.config.overview', 'terminal.config.app', 'terminal.config.ext', 'dialog.lorawan_more', ...SLOTS.map((n) => `script.slot_${n}.hex_mode`)];
  for (const id of accessIds) out.push(state(`${id}.access`, accessType, 'terminal.desktop', { semanticId: `${id}.access`, resourceMatch: RESOURCE_MATCH }));
  out.push(
    state('terminal.home.ready', { enum: ['ready', 'busy'] }, 'terminal.home', { testId: 'ks-observation--terminal.home.ready' }),
    state('terminal.home.scan.scheduled', { enum: ['scheduled', 'idle'] }, 'terminal.home', { semanticId: 'terminal.home.scan.scheduled' }),
    state('terminal.home.scan.pending', { enum: ['ready', 'busy'] }, 'terminal.home', { testId: 'ks-observation--terminal.home.scan-pending' }),
    state('terminal.home.connection', { enum: ['connected', 'disconnected'] }, 'terminal.home', { testId: 'ks-observation--terminal.home.connection' }),
  );
  for (const id of CATALOG_READBACK) {
    const type = all.find((p) => p.id === id)?.valueSchema.type ?? 'number';
    out.push([`${id}.readback`, type, 'device', 'device', { protocolOperation: 'config.read', from: `/${id.replace(/\./g, '/')}` }, {}]);
  }
  for (const p of all.filter((x) => x.readOnly)) out.push(state(p.id, p.valueSchema.type, surfaceOfTab(p.tab), { semanticId: p.id }));
  return out;
}

type Act = [id: string, idempotency: string, surface: string, at: Record<string, unknown>, complete: unknown];

function actionItems(): Act[] {
  const op = (timeout: string) => ({
    observation: 'terminal.config.operation',
    transition: { from: 'ready', through: 'busy', to: 'succeeded' },
    failsWhen: ['failed', 'cancelled'],
    correlateBy: 'operationId',
    timeout,
  });
  const becomes = (observation: string, value: string, timeout: string) => ({ observation, becomes: value, timeout });
  const out: Act[] = [
    ['terminal.config.read', 'idempotent', 'terminal.config', { semanticId: 'terminal.config.read' }, op('60s')],
    ['terminal.config.connect', 'non-idempotent', 'terminal.config', { semanticId: 'terminal.config.connect' }, op('30s')],
    ['terminal.config.write', 'non-idempotent', 'terminal.config', { semanticId: 'terminal.config.write' }, op('30s')],
    ['terminal.config.disconnect', 'idempotent', 'terminal.config', { semanticId: 'terminal.config.disconnect' }, op('30s')],
    ['terminal.config.reboot', 'non-idempotent', 'terminal.config', { semanticId: 'terminal.restart' }, becomes('terminal.home.ready', 'ready', '30s')],
    ['terminal.config.actions.open', 'idempotent', 'terminal.config', { semanticId: 'terminal.config.actions.open' }, 'immediate'],
  ];
  for (const s of ['overview', 'app', 'ext']) {
    out.push([`terminal.config.${s}.open`, 'idempotent', 'terminal.config', { semanticId: `terminal.config.${s}` }, becomes(`terminal.config.${s}.access`, 'open', '10s')]);
  }
  out.push(
    ['dialog.lorawan_more.open', 'idempotent', 'terminal.config.overview', { semanticId: 'dialog.lorawan_more.open' }, becomes('dialog.lorawan_more.access', 'open', '10s')],
    ['dialog.lorawan_more.close', 'idempotent', 'dialog.lorawan_more', { semanticId: 'dialog.lorawan_more.close' }, becomes('dialog.lorawan_more.access', 'closed', '10s')],
    ['terminal.home.open_config', 'non-idempotent', 'terminal.home', { semanticId: 'terminal.home.open_config' }, becomes('terminal.config.operation', 'ready', '60s')],
    ['terminal.home.disconnect', 'idempotent', 'terminal.home', { semanticId: 'terminal.home.disconnect' }, becomes('terminal.home.connection', 'disconnected', '30s')],
    ['terminal.home.serial.candidate.open_config', 'non-idempotent', 'terminal.home', { semanticId: 'terminal.home.serial.candidate.open_config' }, becomes('terminal.config.access', 'open', '60s')],
    [`${RTU_PANEL_ID}.configure`, 'non-idempotent', 'terminal.config.app', { semanticId: RTU_PANEL_ID }, op('30s')],
  );
  for (const n of SLOTS) {
    for (const mode of ['hex', 'ascii']) {
      out.push([`script.slot_${n}.mode.${mode}`, 'idempotent', 'terminal.config.app', { semanticId: `script.slot_${n}.mode.${mode}` }, becomes(`script.slot_${n}.hex_mode.access`, mode === 'hex' ? 'open' : 'closed', '10s')]);
    }
  }
  return out;
}

function automationCatalog(all: HarnessParameter[], protocolDigest: string): Record<string, unknown> {
  const items: Record<string, unknown> = {};
  for (const p of catalogParameters(all)) items[p.id] = parameterItem(p);
  for (const [id, type, on, surface, read, at] of observationItems(all)) {
    items[id] = { kind: 'observation', observation: { type, freshness: '1s' }, on, ...(on === 'desktop' ? { surface } : {}), read, at, support: SUPPORT, display: display(id) };
  }
  for (const [id, idempotency, surface, at, complete] of actionItems()) {
    const rtu = id === `${RTU_PANEL_ID}.configure`;
    items[id] = {
      kind: 'action',
      action: { idempotency, input: rtu ? { type: 'object', additionalProperties: true } : null, output: null },
      on: 'desktop',
      surface,
      do: rtu ? { operation: RTU_PANEL_ADAPTER } : 'button',
      at,
      complete,
      risk: rtu ? 'medium' : 'low',
      approval: rtu ? 'required' : 'none',
      permissions: [id === 'terminal.config.write' || rtu ? 'terminal.config.write' : 'terminal.config.operate'],
      evidence: EVIDENCE,
      recovery: { mode: rtu ? 'restore-snapshot' : 'none' },
      display: display(id),
    };
  }
  return {
    format: 'korvanstep/catalog@1',
    product: {
      id: PRODUCT_ID,
      version: CATALOG_PRODUCT_VERSION,
      origin: { kind: 'generated', conformance: 'first-party-generated', generator: 'belvarin-automation-catalog' },
      compatibility: { korvanstep: '>=1.0 <2' },
    },
    targets: {
      desktop: {
        driver: SHELL_DRIVER,
        appFrom: 'profile.apps.desktop',
        windowLabel: 'main',
        surfaces: surfaces(),
        launch: { resourceFrom: 'profile.resources.terminal' },
        entry: {
          precondition: { observation: 'terminal.home.ready', equals: 'ready' },
          graph: {
            entry: 'open_configuration',
            nodes: {
              open_configuration: {
                action: 'terminal.home.serial.candidate.open_config',
                readyWhen: { observation: 'terminal.config.operation', equals: 'ready' },
                next: null,
              },
            },
          },
        },
      },
      device: {
        driver: 'serial',
        resourceFrom: 'profile.resources.terminal',
        protocol: { id: 'quorvanta-terminal', version: '1.0.0', descriptor: PROTOCOL_DESCRIPTOR, sha256: protocolDigest },
      },
    },
    items,
    recipes: [],
  };
}

// ---- the compiled manifest, lock and report ----

function compiledItem(id: string, item: Record<string, unknown>): Record<string, unknown> {
  const target = item.on === 'device' ? 'device' : 'desktop';
  const kind = item.kind as string;
  const out: Record<string, unknown> = {
    id,
    kind,
    target: `${PRODUCT_ID}#${target}`,
    surface: item.surface ?? null,
    display: item.display,
    support: item.support,
    availability: { when: 'always' },
    lifecycle: { restart: id === 'terminal.config.reboot', reconnect: false, cleanup: 'none' },
    verification: item.verify ?? null,
    risk: item.risk ?? 'low',
    approval: item.approval ?? 'none',
    permissions: item.permissions ?? [],
    evidence: { level: 'standard', before: kind === 'parameter', during: false, after: kind !== 'observation', onFailure: true, redact: ['secret'] },
    recovery: {
      mode: (item.recovery as { mode?: string } | undefined)?.mode ?? 'none',
      default: kind === 'parameter' ? 'restore-snapshot' : 'none',
      allowed: (item.recovery as { allowed?: string[] } | undefined)?.allowed ?? ['none'],
      snapshot: kind === 'parameter',
      restore: kind === 'parameter' ? 'terminal.config.write' : null,
      restoreBinding: null,
      reentry: null,
      verify: kind === 'parameter',
      always: false,
    },
    aliases: [],
    sourceLocation: { path: 'automation.catalog.yaml', pointer: `/items/${id}` },
    inputSchema: kind === 'parameter' ? item.parameter : kind === 'action' ? ((item.action as { input?: unknown }).input ?? null) : null,
    outputSchema: kind === 'observation' ? (item.observation as { type: unknown }).type : null,
    binding: { at: item.at ?? null, read: item.read ?? null, do: item.do ?? null },
    completion: item.complete ?? null,
  };
  if (kind === 'parameter') Object.assign(out, { configuration: item.configuration, apply: item.apply, control: item.control });
  return out;
}

function compiledSurfaces(catalog: Record<string, unknown>): Record<string, unknown> {
  const surfaces = ((catalog.targets as Record<string, { surfaces?: Record<string, { locator: Record<string, string> }> }>).desktop.surfaces ?? {}) as Record<string, { locator: Record<string, string> }>;
  return Object.fromEntries(
    Object.entries(surfaces).map(([id, s]) => {
      const [strategy, value] = s.locator.semanticId ? ['semantic-id', s.locator.semanticId] : ['test-id', s.locator.testId];
      return [id, { ...s, locator: { strategy, value, scope: null, stability: 'stable' } }];
    }),
  );
}

interface KorvanstepProtocolFiles {
  descriptor: string;
  module: string;
}

/** Every file of the folder, keyed by its path under /korvanstep/, with CR LF line ends. */
export function korvanstepFiles(protocol: KorvanstepProtocolFiles): Record<string, string> {
  const all = harnessParameters();
  const descriptorDigest = `sha256:${lfSha256(protocol.descriptor)}`;
  const moduleDigest = `sha256:${lfSha256(protocol.module)}`;

  const manifest = toCrlf(json(parameterManifest(all)));
  const catalogData = automationCatalog(all, descriptorDigest);
  const catalog = toCrlf(toYaml(catalogData));
  const catalogDigest = `sha256:${lfSha256(catalog)}`;

  const lock = toCrlf(
    `${JSON.stringify({
      format: 'korvanstep/catalog-lock@1',
      compilerVersion: '1.0.0',
      bindingSchemaVersion: 4,
      catalog: catalogDigest,
      dependencies: [
        { target: 'device', kind: 'protocol', reference: PROTOCOL_DESCRIPTOR, declaredDigest: descriptorDigest, digest: descriptorDigest, verified: true },
        { target: 'device', kind: 'protocol-pack', reference: PROTOCOL_MODULE, declaredDigest: moduleDigest, digest: moduleDigest, verified: true },
      ],
    })}\n`,
  );
  const lockDigest = `sha256:${lfSha256(lock)}`;

  const items = catalogData.items as Record<string, Record<string, unknown>>;
  const desktop = (catalogData.targets as Record<string, Record<string, unknown>>).desktop;
  const compiled = toCrlf(
    json({
      irVersion: 'korvanstep/automation-ir@1',
      source: { format: 'korvanstep/catalog@1', path: 'automation.catalog.yaml', digest: catalogDigest, compilerVersion: '1.0.0', lockDigest },
      product: { id: PRODUCT_ID, version: CATALOG_PRODUCT_VERSION, build: null, origin: 'first-party-generated' },
      targets: {
        desktop: {
          qualifiedId: `${PRODUCT_ID}#desktop`,
          bindingVersion: 3,
          profileRefs: { app: 'profile.apps.desktop', resource: 'profile.resources.terminal' },
          surfaces: compiledSurfaces(catalogData),
          binding: { driver: SHELL_DRIVER, windowLabel: 'main', launch: desktop.launch },
          entry: desktop.entry,
        },
        device: {
          qualifiedId: `${PRODUCT_ID}#device`,
          bindingVersion: 2,
          profileRefs: { resource: 'profile.resources.terminal' },
          binding: { driver: 'serial', protocol: { id: 'quorvanta-terminal', version: '1.0.0', descriptor: PROTOCOL_DESCRIPTOR, sha256: descriptorDigest } },
        },
      },
      items: Object.entries(items).map(([id, item]) => compiledItem(id, item)),
      recipes: [],
      requirements: [`${SHELL_DRIVER}.adapter`, 'serial.adapter'],
      digests: { catalog: catalogDigest },
    }),
  );
  const compiledDigest = `sha256:${lfSha256(compiled)}`;

  const report = toCrlf(
    json({
      format: 'korvanstep/catalog-report@1',
      product: PRODUCT_ID,
      version: CATALOG_PRODUCT_VERSION,
      catalog: catalogDigest,
      lock: lockDigest,
      manifest: compiledDigest,
      itemCount: Object.keys(items).length,
      targetCount: Object.keys(catalogData.targets as object).length,
    }),
  );

  return {
    'parameter-manifest.json': manifest,
    'parameter-manifest.sha256': toCrlf(`${lfSha256(manifest)}\n`),
    'automation.catalog.yaml': catalog,
    'automation.catalog.sha256': toCrlf(`${lfSha256(catalog)}\n`),
    'automation.catalog.lock': lock,
    'automation.manifest.json': compiled,
    'automation.manifest.sha256': toCrlf(`${compiledDigest}\n`),
    'automation.catalog.report.json': report,
    '.gitkeep': '\r\n',
  };
}
