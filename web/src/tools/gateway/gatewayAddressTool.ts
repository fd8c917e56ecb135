// The state and actions of the gateway address tool, apart from its page so
// that the query life cycle (first activation, query, cancel on leaving,
// remember or forget the login) is tested with a fake native side.
import { computed, reactive, ref, watch } from 'vue';
import { gatewayAddressCommands } from '@/platform/gateway';
import {
  gatewayErrorText,
  toGatewayReport,
  type GatewayConsoleCredentials,
  type GatewaySystemReport,
} from './gatewayReport';

export interface GatewayToolHost {
  /** The native bridge; a fake native side in tests, the platform's own when left out. */
  invoke?<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  listPorts(): Promise<string[]>;
  newRequestId(): string;
  translate(key: string): string;
  notifyError(text: string): void;
  notifySuccess(text: string): void;
}

export function createGatewayAddressTool(host: GatewayToolHost) {
  const native = gatewayAddressCommands(host.invoke);
  const form = reactive<GatewayConsoleCredentials>({ port: '', username: 'root', password: '' });
  const ports = ref<string[]>([]);
  const report = ref<GatewaySystemReport | null>(null);
  const hasResult = ref(false);
  const querying = ref(false);
  const loading = ref(true);
  const remember = ref(true);
  const errorText = ref('');
  // A credential store that cannot be used stays said on the page (a toast is
  // gone before it is read), apart from the query's own result.
  const credentialText = ref('');
  const storing = ref(false);
  const requestId = ref('');
  let initialized = false;
  let unmounted = false;
  let active = false;

  const errorOf = (e: unknown) => gatewayErrorText(e, host.translate);
  // A store failure whose key this catalog does not know still reads as one.
  const credentialErrorOf = (e: unknown) => {
    const text = errorOf(e);
    const unknown = host.translate('desktop.gatewayAddress.errors.unknown');
    return text === unknown || text.startsWith('desktop.gatewayAddress.') ? host.translate('desktop.gatewayAddress.errors.credentials') : text;
  };

  async function useStore(change: () => Promise<void>): Promise<boolean> {
    storing.value = true;
    try {
      await change();
      credentialText.value = '';
      return true;
    } catch (e) {
      if (!unmounted) credentialText.value = credentialErrorOf(e);
      return false;
    } finally {
      storing.value = false;
    }
  }

  // An edit makes the shown result stale.
  watch(
    () => [form.port, form.username, form.password],
    () => {
      report.value = null;
      hasResult.value = false;
      errorText.value = '';
    },
    { flush: 'sync' },
  );

  const canQuery = computed(() => !loading.value && form.port !== '' && form.username.trim() !== '');

  async function refreshPorts(): Promise<void> {
    try {
      const list = await host.listPorts();
      ports.value = list;
      if (!form.port && list.length) form.port = list[0];
    } catch (e) {
      if (!unmounted) host.notifyError(errorOf(e));
    }
  }

  async function initialize(): Promise<void> {
    try {
      const stored = await native.loadLogin();
      if (!unmounted && stored && typeof stored === 'object') {
        form.port = stored.port;
        form.username = stored.username;
        form.password = stored.password;
      }
    } catch (e) {
      if (!unmounted) credentialText.value = credentialErrorOf(e);
    }
    if (unmounted) return;
    await refreshPorts();
    loading.value = false;
  }

  async function cancel(): Promise<void> {
    const id = requestId.value;
    if (!querying.value || !id) return;
    // The page lets go at once: the native side releases the port in its own
    // time, and whatever it answers for this request is no longer shown.
    requestId.value = '';
    querying.value = false;
    if (!unmounted) errorText.value = host.translate('desktop.gatewayAddress.errors.cancelled');
    try {
      await native.cancel(id);
    } catch (e) {
      if (!unmounted) host.notifyError(errorOf(e));
    }
  }

  async function setActive(value: boolean): Promise<void> {
    active = value;
    if (!value) {
      await cancel();
      return;
    }
    if (initialized) return;
    initialized = true;
    await initialize();
  }

  async function query(): Promise<void> {
    if (querying.value || loading.value) return;
    querying.value = true;
    report.value = null;
    hasResult.value = false;
    errorText.value = '';
    const id = host.newRequestId();
    requestId.value = id;
    const credentials: GatewayConsoleCredentials = { port: form.port, username: form.username, password: form.password };
    const current = () => requestId.value === id;
    let answered = false;
    try {
      const answer = await native.query<GatewaySystemReport>(credentials, id);
      // A query that ended after the user left the tool or cancelled it is not
      // shown, and its login is neither kept nor dropped.
      if (unmounted || !active || !current()) return;
      report.value = toGatewayReport(answer);
      hasResult.value = true;
      answered = true;
    } catch (e) {
      if (!unmounted && current()) errorText.value = errorOf(e);
    } finally {
      if (current()) {
        querying.value = false;
        requestId.value = '';
      }
    }
    // The report is complete once it is shown; keeping the login is a step of
    // its own that never holds the page busy.
    if (answered) {
      // A console that opened a shell without asking proves nothing about these credentials.
      if (!remember.value) await useStore(native.clearLogin);
      else if (report.value?.credentials_verified) await useStore(() => native.saveLogin(credentials));
    }
  }

  async function forget(): Promise<void> {
    if (storing.value) return;
    if (!(await useStore(native.clearLogin))) return;
    form.username = '';
    form.password = '';
    remember.value = false;
    host.notifySuccess(host.translate('desktop.gatewayAddress.forgotten'));
  }

  async function dispose(): Promise<void> {
    unmounted = true;
    await cancel();
  }

  return {
    form,
    ports,
    report,
    hasResult,
    querying,
    loading,
    remember,
    errorText,
    credentialText,
    storing,
    requestId,
    canQuery,
    setActive,
    refreshPorts,
    query,
    cancel,
    forget,
    dispose,
  };
}

