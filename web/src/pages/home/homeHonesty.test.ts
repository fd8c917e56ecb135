// What the home page claims about a link: a refused open names the port and
// its cause, a device's identity comes only from its own port, an open port
// whose device has not answered is no connected device, and a close the user
// asked for raises no loss warning.
import { describe, expect, it, vi } from 'vitest';
import { nextTick, reactive, ref } from 'vue';

vi.mock('../../ui/notify', () => ({
  notify: { warning: vi.fn(), error: vi.fn(), success: vi.fn(), info: vi.fn(), errorDetail: vi.fn() },
}));

import { notify } from '../../ui/notify';
import { t } from '../../i18n';
import { beginUserClose, endUserClose, noteUserClose, sessionNotify } from '../../stores/serial/connection';
import { portRefusalKind, portRefusalText, type SerialStore } from '../../stores/serial';
import { useHomeCandidates } from './useHomeCandidates';

const echo = (key: string, params?: Record<string, unknown>) => `${key}${params ? JSON.stringify(params) : ''}`;

describe('refused opens', () => {
  it.each([
    ['打开串口失败: Device or resource busy: the port is held by another program (minicom, pid 42)', 'inUse', '"holder":"minicom, pid 42"'],
    ['打开串口失败: Permission error while locking the device', 'inUse', '"port":"/dev/ttyUSB0"'],
    ['打开串口失败: Permission denied', 'noPermission', '"port":"/dev/ttyUSB0"'],
    ['打开串口失败: No such file or directory', 'notPresent', '"port":"/dev/ttyUSB0"'],
    ['serial connect timeout', 'other', '"reason":"serial connect timeout"'],
  ])('%s -> %s', (error, kind, shown) => {
    expect(portRefusalKind(error)).toBe(kind);
    expect(portRefusalText(echo, '/dev/ttyUSB0', error)).toContain(shown);
  });

  it('the texts speak of the port and of cables and power in every language', () => {
    expect(t('desktop.serialConnectPanel.portInUse', { port: 'COM3', holder: 'x' })).toContain('COM3');
    expect(t('desktop.serialConnectPanel.checkCableHint')).not.toBe(t('bluetooth.checkDeviceHint'));
  });
});

function fakeSerial(over: Partial<Record<string, unknown>> = {}) {
  return reactive({
    effectiveConnected: true,
    autoDetecting: false,
    serialCfg: { port: '/dev/pts/9', baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0 },
    autoDetectCandidates: [
      { port: '/dev/pts/4', baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0, devEui: 'A1B2C3D4E5F60708', deviceType: 3, deviceModel: 'SHT' },
    ],
    getDeviceType: 0,
    protocolParam: null,
    ...over,
  }) as unknown as SerialStore;
}

describe('the connected device on the home page', () => {
  it('takes no identity from a device found on another port', () => {
    const cards = useHomeCandidates(fakeSerial());
    cards.selectedKey.value = '/dev/pts/4-115200-8-1-0-A1B2C3D4E5F60708';
    const shown = cards.connectedDevice.value!;
    expect(shown.port).toBe('/dev/pts/9');
    expect(shown.devEui).toBe('');
    expect(shown.deviceType).toBeUndefined();
    expect(shown.deviceModel).toBeUndefined();
  });

  it('takes the identity of the device found on its own port', () => {
    const serial = fakeSerial({ serialCfg: { port: '/dev/pts/4', baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0 } });
    const cards = useHomeCandidates(serial);
    cards.selectedKey.value = '/dev/pts/4-115200-8-1-0-A1B2C3D4E5F60708';
    expect(cards.connectedDevice.value?.devEui).toBe('A1B2C3D4E5F60708');
  });

  // A sensor (type 3, model SHT) was found on /dev/pts/4; the device on the link now is what the read says.
  it.each([
    ['another device read, with its model', { getDeviceType: 16, protocolParam: { info: { dev_type: 16 }, device_model: 'NOJ-T1' } }, 16, 'NOJ-T1'],
    ['another device read, without a model', { getDeviceType: 16, protocolParam: { info: { dev_type: 16 } } }, 16, undefined],
    ['the same device read, without a model', { getDeviceType: 3, protocolParam: { info: { dev_type: 3 } } }, 3, 'SHT'],
    ['the same device read, a model padded with zero bytes', { getDeviceType: 3, protocolParam: { info: { dev_type: 3 }, device_model: 'SHT-2\0\0' } }, 3, 'SHT-2'],
    ['nothing read yet', {}, 3, 'SHT'],
  ])('names the device on its port: %s', (_name, over, type, model) => {
    const serial = fakeSerial({ serialCfg: { port: '/dev/pts/4', baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0 }, ...over });
    const cards = useHomeCandidates(serial);
    cards.selectedKey.value = '/dev/pts/4-115200-8-1-0-A1B2C3D4E5F60708';
    expect([cards.connectedDevice.value?.deviceType, cards.connectedDevice.value?.deviceModel]).toEqual([type, model]);
  });

  it('sets the next connect\'s port from a lone found device only while the page is in front', async () => {
    const inFront = ref(false);
    const serial = fakeSerial({ effectiveConnected: false, serialCfg: { port: '/dev/pts/1', baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0 } });
    const alarm = { port: '/dev/pts/1', baud: 115200, dataBits: 8, stopBits: 1, parityBits: 0 as const, devEui: '01', deviceType: 27 };
    serial.autoDetectCandidates.splice(0, 1, { ...alarm }, serial.autoDetectCandidates[0]);
    useHomeCandidates(serial, ref(false), () => inFront.value);
    // The alarm is unplugged while another page is in front: the DTU's port is left alone.
    serial.autoDetectCandidates.splice(0, 1);
    await nextTick();
    expect(serial.serialCfg.port).toBe('/dev/pts/1');
    inFront.value = true;
    serial.autoDetectCandidates.splice(0, 1, { ...serial.autoDetectCandidates[0], devEui: 'A1B2C3D4E5F60709' });
    await nextTick();
    expect(serial.serialCfg.port).toBe('/dev/pts/4');
  });

  it('shows an open port whose device has not answered as connecting, with no card', () => {
    const pending = ref(true);
    const cards = useHomeCandidates(fakeSerial({ autoDetectCandidates: [] }), pending);
    expect(cards.panelStatus.value).toBe('connecting');
    expect(cards.connectedDevice.value).toBeNull();
    expect(cards.listedCards.value).toEqual([]);
    pending.value = false;
    expect(cards.panelStatus.value).toBe('success');
  });
});

describe('a close the user asked for', () => {
  it('raises no loss warning; a lost link later still does', () => {
    const loss = t('common.disconnect');
    noteUserClose(Date.now());
    sessionNotify.warning(loss);
    expect(notify.warning).not.toHaveBeenCalled();
    sessionNotify.warning('something else');
    expect(notify.warning).toHaveBeenCalledWith('something else', undefined, undefined);
    noteUserClose(Date.now() - 60_000);
    sessionNotify.warning(loss);
    expect(notify.warning).toHaveBeenLastCalledWith(loss, undefined, undefined);
  });

  it('stays quiet for as long as the close runs, and a moment after it', () => {
    const loss = t('common.disconnect');
    noteUserClose(Date.now() - 60_000);
    beginUserClose();
    vi.mocked(notify.warning).mockClear();
    sessionNotify.warning(loss);
    expect(notify.warning).not.toHaveBeenCalled();
    endUserClose(Date.now());
    sessionNotify.warning(loss);
    expect(notify.warning).not.toHaveBeenCalled();
    endUserClose(Date.now() - 60_000);
    sessionNotify.warning(loss);
    expect(notify.warning).toHaveBeenCalledWith(loss, undefined, undefined);
  });
});
