// The state and actions of the two Modbus client pages (RTU and TCP), kept
// out of the components so that they run in unit tests with a fake facade.
import { ref } from 'vue';
import { validateModbusRequest } from '@/codec/modbus';
import type { ModbusResponse, ToolsApi } from '../toolsApi';
import { rejectionText, type ServerKind } from './serverPage';

export type ClientKind = ServerKind;

interface LogEntry {
  time: string;
  type: 'req' | 'res' | 'err';
  msg: string;
}

const LOG_LIMIT = 50;

export const FUNCTION_CODES: readonly { value: number; label: string; limit: number }[] = [
  { value: 1, label: '01 Read Coils', limit: 2000 },
  { value: 2, label: '02 Read Discrete Inputs', limit: 2000 },
  { value: 3, label: '03 Read Holding Registers', limit: 125 },
  { value: 4, label: '04 Read Input Registers', limit: 125 },
  { value: 5, label: '05 Write Single Coil', limit: 1 },
  { value: 6, label: '06 Write Single Register', limit: 1 },
  { value: 15, label: '15 Write Multiple Coils', limit: 1968 },
  { value: 16, label: '16 Write Multiple Registers', limit: 123 },
];

export const quantityLimit = (fc: number): number => FUNCTION_CODES.find((f) => f.value === fc)?.limit ?? 1;
export const isWrite = (fc: number): boolean => fc === 5 || fc === 6 || fc === 15 || fc === 16;
export const isSingle = (fc: number): boolean => fc === 5 || fc === 6;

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
      notify.warning(t(`desktop.modbusCommon.${check.error}Error`));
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

