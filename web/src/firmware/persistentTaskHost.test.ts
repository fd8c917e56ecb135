// The task's host over a stand-in Bluetooth store: identities read from the
// store's parameters, link changes handed to the task, and the page's
// after-read question answered only for a live, read device.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';

const ble = reactive({
  isConnected: false,
  protocolParam: null as Record<string, unknown> | null,
  currentConfig: null as { device_id: string } | null,
  currentDeviceName: 'K-AB-0001',
  wakeAndRead: vi.fn(async () => true),
  writeConfig: vi.fn(async () => {}),
  getOtaBridge: vi.fn(),
});
vi.mock('@/stores/bluetooth', () => ({ useBluetoothStore: () => ble }));
vi.mock('@/logger', () => ({ logger: { info: vi.fn() } }));
const kept = new Map<string, string>();
const localStorage = {
  getItem: (k: string) => kept.get(k) ?? null,
  setItem: (k: string, v: string) => void kept.set(k, v),
  removeItem: (k: string) => void kept.delete(k),
  clear: () => kept.clear(),
};
vi.stubGlobal('window', { localStorage });

const host = await import('./persistentTaskHost');
const { OtaPackageTask } = await import('./persistentTask');

beforeEach(() => {
  localStorage.clear();
  ble.isConnected = false;
  ble.protocolParam = null;
  ble.currentConfig = null;
});

describe('the application-wide task', () => {
  it('answers the page false until a live, read device with an id is there and no window is open', async () => {
    expect(host.resumeOtaAfterReconnect()).toBe(false); // no controller yet
    const task = host.otaPackageTask(false);
    expect(host.otaPackageTask()).toBe(task);
    ble.isConnected = true;
    ble.currentConfig = { device_id: 'BLE-1' };
    await nextTick();
    expect(host.resumeOtaAfterReconnect()).toBe(false); // no parameters
    ble.protocolParam = { info: { dev_type: 1 } };
    expect(host.resumeOtaAfterReconnect()).toBe(false); // no reconnect window
  });

  it('hands connections and disconnections to the task', async () => {
    const task = host.otaPackageTask();
    const seen: string[] = [];
    vi.spyOn(OtaPackageTask.prototype, 'noteConnection').mockImplementation((id) => void seen.push(`up ${id}`));
    vi.spyOn(OtaPackageTask.prototype, 'noteDisconnection').mockImplementation(() => void seen.push('down'));
    ble.isConnected = true;
    ble.currentConfig = { device_id: 'BLE-7' };
    await nextTick();
    ble.isConnected = false;
    ble.currentConfig = null;
    await nextTick();
    expect(seen).toEqual(['up BLE-7', 'down']);
    expect(task).toBe(host.otaPackageTask());
    vi.restoreAllMocks();
  });

  it('opening shows the dialog and clears an untouched task', () => {
    host.otaDialogOpen.value = false;
    localStorage.setItem('mobile-ota-task-v1', 'left over');
    host.openOtaUpgrade();
    expect(host.otaDialogOpen.value).toBe(true);
    expect(localStorage.getItem('mobile-ota-task-v1')).toBeNull();
  });
});
