// The serial store's port list: loading it, watching it while the home page
// shows, and keeping the configured port one of the listed ones.
import { ref, type Ref } from 'vue';
import { transportApi, type Unlisten } from '../../platform/transport';
import { notify } from '../../ui/notify';
import type { SerialLine } from '../../utils/serialLine';
import { failureText, findListedPort } from './helpers';
import type { Translate } from './terminal';

const sameList = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((x, i) => x === b[i]);

interface SerialPortsContext {
  serialCfg: Ref<SerialLine>;
  /** The safe start-up gate binds one port: no listing, no watching. */
  safeBound: Readonly<Ref<boolean>>;
  /** A new list was applied (auto-detection drops candidates on ports that went away). */
  onListed: (list: readonly string[]) => void;
}

export function createSerialPorts(ctx: SerialPortsContext) {
  const ports = ref<string[]>([]);
  const loadingPorts = ref(false);
  // While a page that shows the port field is in front, the port is the
  // engineer's: a list change may rename it as listed, never swap it for another.
  const portChoiceHeld = ref(false);
  // The shell lists the ports every second once they were listed and reports a
  // change; the page only listens, so an idle page costs the web engine nothing.
  let portWatcher: Promise<Unlisten> | null = null;

  /** Keeps the configured port when listed (under its listed name), else picks one when that is clear. */
  function selectConfiguredPort(list: readonly string[]): string {
    const cfg = ctx.serialCfg.value;
    const configured = cfg.port;
    const listed = findListedPort(configured, list);
    if (listed) {
      cfg.port = listed;
      return listed;
    }
    if (portChoiceHeld.value && configured.trim()) return '';
    if ((!configured.trim() && list.length > 0) || list.length === 1) {
      cfg.port = list[0];
      return list[0];
    }
    if (configured) cfg.port = '';
    return '';
  }

  function setPorts(list: readonly string[]): void {
    if (!sameList(ports.value, list)) ports.value = [...list];
  }

  function applyPortList(list: readonly string[]): void {
    setPorts(list);
    ctx.onListed(list);
    selectConfiguredPort(list);
  }

  async function loadPorts(translate: Translate = null): Promise<void> {
    if (ctx.safeBound.value) return;
    loadingPorts.value = true;
    try {
      const list = await transportApi.getSerialPorts();
      applyPortList(Array.isArray(list) ? list : []);
    } catch (error) {
      if (translate) notify.error(failureText(translate, 'desktop.serialAssistantPage.loadPortsFailed', error));
      else console.error('Failed to load ports:', error);
    } finally {
      loadingPorts.value = false;
    }
  }

  async function refreshPortsQuietly(): Promise<void> {
    try {
      const list = await transportApi.getSerialPorts();
      applyPortList(Array.isArray(list) ? list : []);
    } catch {
      // The next tick tries again.
    }
  }

  function startPortWatcher(): void {
    if (ctx.safeBound.value) return;
    stopPortWatcher();
    portWatcher = transportApi.onSerialPortsChanged((list) => applyPortList(Array.isArray(list) ? list : []));
    // Listed after listening, so that no change falls between the two.
    void portWatcher.catch(() => {}).then(() => refreshPortsQuietly());
  }

  function stopPortWatcher(): void {
    const watching = portWatcher;
    portWatcher = null;
    if (watching) void watching.then((unlisten) => unlisten()).catch(() => {});
  }

  async function fetchPorts(): Promise<string[]> {
    try {
      const list = await transportApi.getSerialPorts();
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  }

  /** The port a connect uses: the configured one as listed now, or '' when there is none to use. */
  async function resolveConnectPort(): Promise<string> {
    const cfg = ctx.serialCfg.value;
    const configured = cfg.port.trim();
    if (ctx.safeBound.value) return configured;
    if (!configured) {
      const list = ports.value.length === 0 ? await fetchPorts() : ports.value;
      return selectConfiguredPort(list);
    }
    let found = findListedPort(configured, ports.value);
    if (!found) {
      const list = await fetchPorts();
      found = findListedPort(configured, list);
      if (!found && list.length === 1 && !portChoiceHeld.value) found = list[0];
    }
    if (found) {
      cfg.port = found;
      return found;
    }
    return '';
  }

  function holdPortChoice(held: boolean): void {
    portChoiceHeld.value = held;
  }

  return {
    state: { ports, loadingPorts, portChoiceHeld },
    holdPortChoice,
    setPorts,
    selectConfiguredPort,
    loadPorts,
    startPortWatcher,
    stopPortWatcher,
    resolveConnectPort,
  };
}
