// The state and actions of the gateway address tool, apart from its page so
// that the query life cycle (first activation, query, cancel on leaving,
// remember or forget the login) is tested with a fake native side.
import { computed, reactive, ref, watch } from 'vue';
import {
  gatewayErrorText,
  toGatewayReport,
  type GatewayConsoleCredentials,
  type GatewaySystemReport,
} from './gatewayReport';

export interface GatewayToolHost {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  listPorts(): Promise<string[]>;
  newRequestId(): string;
  translate(key: string): string;
  notifyError(text: string): void;
  notifySuccess(text: string): void;
}

export function createGatewayAddressTool(host: GatewayToolHost) {
  const form = reactive<GatewayConsoleCredentials>({ port: '', username: 'root', password: '' });
  const ports = ref<string[]>([]);
  const report = ref<GatewaySystemReport | null>(null);
  const hasResult = ref(false);
  const querying = ref(false);
  const loading = ref(true);
  const remember = ref(true);
  const errorText = ref('');
  const requestId = ref('');
  let initialized = false;
  let unmounted = false;
  let active = false;

  const errorOf = (e: unknown) => gatewayErrorText(e, host.translate);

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
      const stored = await host.invoke<GatewayConsoleCredentials | null>('gateway_address_credentials_load');
      if (!unmounted && stored && typeof stored === 'object') {
        form.port = stored.port;
        form.username = stored.username;
        form.password = stored.password;
      }
    } catch (e) {
      if (!unmounted) host.notifyError(errorOf(e));
    }
    if (unmounted) return;
    await refreshPorts();
    loading.value = false;
  }

  async function cancel(): Promise<void> {
    const id = requestId.value;
    if (!querying.value || !id) return;
    try {
      await host.invoke('gateway_address_cancel', { requestId: id });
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
    try {
      const answer = await host.invoke<GatewaySystemReport>('gateway_address_query', { credentials, requestId: id });
      // A query that ended after the user left the tool is not shown, and its login is neither kept nor dropped.
      if (unmounted || !active) return;
      report.value = toGatewayReport(answer);
      hasResult.value = true;
      try {
        // A console that opened a shell without asking proves nothing about these credentials.
        if (remember.value) {
          if (report.value.credentials_verified) await host.invoke('gateway_address_credentials_save', { credentials });
        } else await host.invoke('gateway_address_credentials_clear');
      } catch (e) {
        host.notifyError(errorOf(e));
      }
    } catch (e) {
      if (!unmounted) errorText.value = errorOf(e);
    } finally {
      querying.value = false;
      requestId.value = '';
    }
  }

  async function forget(): Promise<void> {
    try {
      await host.invoke('gateway_address_credentials_clear');
      form.username = '';
      form.password = '';
      remember.value = false;
      host.notifySuccess(host.translate('desktop.gatewayAddress.forgotten'));
    } catch (e) {
      host.notifyError(errorOf(e));
    }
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

export type GatewayAddressTool = ReturnType<typeof createGatewayAddressTool>;
