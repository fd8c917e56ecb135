// The state and actions of the two Modbus slave pages (RTU and TCP), kept out
// of the components so that they run in unit tests with a fake facade.
import { computed, ref, type Ref } from 'vue';
import type { ModbusRegType, ModbusRegisterValue, ToolsApi } from '../toolsApi';
import type { Unlisten } from '@/platform/native';

export type ServerKind = 'rtu' | 'tcp';

interface ServerPageDeps {
  api: Pick<
    ToolsApi,
    | 'startModbusServer'
    | 'stopModbusServer'
    | 'setModbusServerData'
    | 'getModbusServerData'
    | 'onModbusServerUpdate'
    | 'startModbusRtuServer'
    | 'stopModbusRtuServer'
    | 'setModbusRtuServerData'
    | 'getModbusRtuServerData'
    | 'onModbusRtuServerUpdate'
    | 'getModbusServerStatus'
    | 'getModbusRtuServerStatus'
  >;
  getSerialPorts: () => Promise<string[]>;
  notify: { success: (m: string) => unknown; warning: (m: string) => unknown; error: (m: string) => unknown };
  t: (key: string) => string;
}

export const BAUD_RATES = [4800, 9600, 19200, 38400, 57600, 115200] as const;

export const REGISTER_TABS: readonly { type: ModbusRegType; label: string }[] = [
  { type: 'HoldingRegister', label: 'Holding (4x)' },
  { type: 'InputRegister', label: 'Input (3x)' },
  { type: 'Coil', label: 'Coil (0x)' },
  { type: 'DiscreteInput', label: 'Discrete (1x)' },
];

export const maxValueOf = (type: ModbusRegType): number => (type === 'Coil' || type === 'DiscreteInput' ? 1 : 65535);

/** A rejection's text: plain text on the desktop, an error with a message in browser access. */
export function rejectionText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object' && 'message' in e && typeof (e as { message: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

const ALREADY_RUNNING: Record<ServerKind, string> = {
  tcp: 'Server is already running',
  rtu: 'RTU Server is already running',
};
const NOT_RUNNING: Record<ServerKind, string> = {
  tcp: 'Server is not running',
  rtu: 'RTU Server is not running',
};

export function createServerPage(kind: ServerKind, deps: ServerPageDeps) {
  const { api, notify, t } = deps;
  const rtuPort = ref('');
  const tcpPort = ref(502);
  const baud = ref(9600);
  const unitId = ref(1);
  const running = ref(false);
  const busy = ref(false);
  const registers: Ref<ModbusRegisterValue[]> = ref([]);
  const tab = ref<ModbusRegType>('HoldingRegister');
  const ports = ref<string[]>([]);
  const form = ref({ address: 0, value: 0 });
  let unlisten: Unlisten | null = null;
  let destroyed = false;

  const rows = computed(() =>
    registers.value.filter((r) => r.reg_type === tab.value).sort((a, b) => a.address - b.address),
  );
  const formMax = computed(() => maxValueOf(tab.value));

  // One read at a time: events that arrive while a read runs are answered by
  // one more read after it, so a master polling hard does not queue a read
  // per request and the table still ends on the latest data.
  let reading: Promise<void> | null = null;
  let again = false;
  async function readOnce() {
    try {
      registers.value = await (kind === 'rtu' ? api.getModbusRtuServerData() : api.getModbusServerData());
    } catch (e) {
      console.error('Failed to fetch registers', e);
    }
  }
  function refresh(): Promise<void> {
    if (reading) {
      again = true;
      return reading;
    }
    reading = (async () => {
      do {
        again = false;
        await readOnce();
      } while (again && !destroyed);
      reading = null;
    })();
    return reading;
  }

  const loadingPorts = ref(false);
  async function loadPorts() {
    loadingPorts.value = true;
    try {
      ports.value = await deps.getSerialPorts();
      // A port that has gone stays chosen only while its server still runs on it.
      if (!running.value && rtuPort.value && !ports.value.includes(rtuPort.value)) rtuPort.value = '';
      if (ports.value.length > 0 && !rtuPort.value) rtuPort.value = ports.value[0];
    } catch (e) {
      console.error('Failed to get serial ports', e);
    } finally {
      loadingPorts.value = false;
    }
  }

  // The server outlives the page (the hub is left and opened again from
  // another tile), so the page takes its state from the native side rather
  // than starting from "stopped".
  async function readStatus() {
    try {
      const status = await (kind === 'rtu' ? api.getModbusRtuServerStatus() : api.getModbusServerStatus());
      running.value = status.running;
      if (!status.running) return;
      if (kind === 'rtu') {
        if (typeof status.port === 'string') rtuPort.value = status.port;
        if (typeof status.baud === 'number') baud.value = status.baud;
        if (typeof status.unitId === 'number') unitId.value = status.unitId;
      } else if (typeof status.port === 'number') {
        tcpPort.value = status.port;
      }
    } catch (e) {
      console.error('Failed to read the server state', e);
    }
  }

  async function mount() {
    await readStatus();
    if (kind === 'rtu') await loadPorts();
    const stop = await (kind === 'rtu' ? api.onModbusRtuServerUpdate(refresh) : api.onModbusServerUpdate(refresh));
    if (destroyed) stop();
    else unlisten = stop;
    await refresh();
  }

  function unmount() {
    destroyed = true;
    unlisten?.();
    unlisten = null;
  }

  async function start() {
    if (kind === 'rtu' && !rtuPort.value) {
      notify.error(t('desktop.serialAssistantPage.pleaseSelectPort'));
      return;
    }
    busy.value = true;
    try {
      if (kind === 'rtu') await api.startModbusRtuServer(rtuPort.value, baud.value, unitId.value);
      else await api.startModbusServer(tcpPort.value);
      running.value = true;
      notify.success(kind === 'rtu' ? 'Server started' : t('desktop.modbusServer.startSuccess'));
      await refresh();
    } catch (e) {
      const text = rejectionText(e);
      // The server outlives the page: one started before the page was made
      // still runs, and the page must offer its stop.
      if (text === ALREADY_RUNNING[kind]) running.value = true;
      notify.error(`${t('desktop.modbusServer.startFailed')}: ${text}`);
    } finally {
      busy.value = false;
    }
  }

  async function stop() {
    busy.value = true;
    try {
      await (kind === 'rtu' ? api.stopModbusRtuServer() : api.stopModbusServer());
      running.value = false;
      notify.success(t('desktop.modbusServer.stopSuccess'));
    } catch (e) {
      const text = rejectionText(e);
      // An RTU slave whose port failed has ended by itself.
      if (text === NOT_RUNNING[kind]) running.value = false;
      notify.error(text);
    } finally {
      busy.value = false;
    }
  }

  async function write(entry: ModbusRegisterValue): Promise<boolean> {
    const max = maxValueOf(entry.reg_type);
    const { address, value } = entry;
    if (!Number.isInteger(address) || address < 0 || address > 65535 || !Number.isInteger(value) || value < 0 || value > max) {
      notify.warning(t('desktop.modbusCommon.serverValueError'));
      return false;
    }
    try {
      if (kind === 'rtu') await api.setModbusRtuServerData(entry.reg_type, address, value);
      else await api.setModbusServerData(entry.reg_type, address, value);
      return true;
    } catch (e) {
      notify.error(rejectionText(e));
      return false;
    }
  }

  async function apply() {
    const address = Number(form.value.address);
    const ok = await write({ reg_type: tab.value, address, value: Number(form.value.value) });
    if (!ok) return;
    if (address < 65535) form.value.address = address + 1;
    // The table shows what the store holds now, not what the last client read.
    await refresh();
  }

  async function writeRow(entry: ModbusRegisterValue): Promise<boolean> {
    const ok = await write(entry);
    // A refused value must not stay shown as if the store held it.
    await refresh();
    return ok;
  }

  return {
    kind,
    rtuPort,
    tcpPort,
    baud,
    unitId,
    running,
    busy,
    registers,
    tab,
    ports,
    loadingPorts,
    loadPorts,
    readStatus,
    form,
    rows,
    formMax,
    mount,
    unmount,
    refresh,
    start,
    stop,
    write,
    writeRow,
    apply,
  };
}

