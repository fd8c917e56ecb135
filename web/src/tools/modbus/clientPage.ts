// The state and actions of the two Modbus client pages (RTU and TCP), kept
// out of the components so that they run in unit tests with a fake facade.
import { ref } from 'vue';
import { MODBUS_FUNCTIONS, modbusRefusalKey, validateModbusRequest } from '@/codec/modbus';
import type { ModbusResponse, ToolsApi } from '../toolsApi';
import { rejectionText, type ServerKind } from './serverPage';

export type ClientKind = ServerKind;

interface LogEntry {
  time: string;
  type: 'req' | 'res' | 'err';
  msg: string;
}

const LOG_LIMIT = 50;

// The function-code options and the quantity bound of each, from the table the
// request check (and the native side) uses.
export const FUNCTION_CODES: readonly { value: number; label: string; limit: number }[] = MODBUS_FUNCTIONS.map(
  (f) => ({ value: f.code, label: f.label, limit: f.maxQuantity }),
);

const ruleOf = (fc: number) => MODBUS_FUNCTIONS.find((f) => f.code === fc);
export const quantityLimit = (fc: number): number => ruleOf(fc)?.maxQuantity ?? 1;
export const isWrite = (fc: number): boolean => (ruleOf(fc)?.values ?? 'none') !== 'none';
export const isSingle = (fc: number): boolean => ruleOf(fc)?.values === 'one';

interface ClientPageDeps {
  api: Pick<ToolsApi, 'modbusClientRequest' | 'modbusRtuClientRequest'>;
  getSerialPorts: () => Promise<string[]>;
  notify: { warning: (m: string) => unknown; error: (m: string) => unknown };
  t: (key: string) => string;
  now?: () => string;
}

export function createClientPage(kind: ClientKind, deps: ClientPageDeps) {
  const { api, notify, t } = deps;
  const now = deps.now ?? (() => new Date().toLocaleTimeString());
  const form = ref({
    port: '',
    baud: 9600,
    host: '127.0.0.1',
    tcpPort: 502,
    unit_id: 1,
    function_code: 3,
    address: 0,
    quantity: 1,
    values_str: '',
  });
  const ports = ref<string[]>([]);
  const logs = ref<LogEntry[]>([]);
  const sending = ref(false);

  function log(type: LogEntry['type'], msg: string) {
    logs.value = [{ time: now(), type, msg }, ...logs.value].slice(0, LOG_LIMIT);
  }

  const loadingPorts = ref(false);
  async function loadPorts() {
    loadingPorts.value = true;
    try {
      ports.value = await deps.getSerialPorts();
      if (form.value.port && !ports.value.includes(form.value.port)) form.value.port = '';
      if (ports.value.length > 0 && !form.value.port) form.value.port = ports.value[0];
    } catch (e) {
      console.error('Failed to get serial ports', e);
    } finally {
      loadingPorts.value = false;
    }
  }

  async function mount() {
    if (kind === 'rtu') await loadPorts();
  }

  async function send() {
    const f = form.value;
    if (kind === 'rtu' && !f.port) {
      notify.warning(t('desktop.serialAssistantPage.pleaseSelectPort'));
      return;
    }
    if (kind === 'tcp' && !f.host.trim()) {
      notify.warning(t('desktop.modbusCommon.hostError'));
      return;
    }
    const check = validateModbusRequest(f.function_code, f.address, f.quantity, f.values_str);
    if ('error' in check) {
      notify.warning(t(modbusRefusalKey(check.error)));
      return;
    }
    sending.value = true;
    const common = {
      unit_id: f.unit_id,
      function_code: f.function_code,
      address: f.address,
      quantity: isSingle(f.function_code) ? 1 : f.quantity,
      ...('values' in check ? { values: check.values } : {}),
    };
    log('req', `FC${f.function_code} Addr:${f.address} Qty:${f.quantity}`);
    try {
      const reply: ModbusResponse =
        kind === 'rtu'
          ? await api.modbusRtuClientRequest({ port: f.port, baud: f.baud, ...common })
          : await api.modbusClientRequest({ host: f.host, port: f.tcpPort, ...common });
      if (reply.success) {
        log('res', reply.data != null ? `Data: [${reply.data.join(', ')}]` : 'OK');
      } else {
        log('err', reply.error || 'Unknown error');
        notify.error(reply.error || 'Request failed');
      }
    } catch (e) {
      const message = e && typeof e === 'object' && 'message' in e ? String((e as { message: unknown }).message) : '';
      log('err', message || rejectionText(e));
      notify.error(message || 'Connection error');
    } finally {
      sending.value = false;
    }
  }

  function clear() {
    logs.value = [];
  }

  return { kind, form, ports, loadingPorts, loadPorts, logs, sending, mount, send, clear, log };
}

