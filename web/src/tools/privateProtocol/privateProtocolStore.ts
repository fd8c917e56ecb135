// The store `desktop-private-protocol`: the session wired to the serial store's
// exclusive use of the port and to the native transport commands.
import { defineStore } from 'pinia';
import { transportApi } from '@/platform/transport';
import { useSerialStore } from '@/stores/serial';
import { createPrivateProtocolSession } from './session';

export const usePrivateProtocolStore = defineStore('desktop-private-protocol', () => {
  const serial = useSerialStore();
  return createPrivateProtocolSession({
    acquireExclusiveSerialSession: () => serial.acquireExclusiveSerialSession(),
    releaseExclusiveSerialSession: () => serial.releaseExclusiveSerialSession(),
    cancelSerialAutoDetect: () => transportApi.cancelSerialAutoDetect(),
    connectTransport: (config) => transportApi.connectTransport(config),
    disconnectTransport: (source) => transportApi.disconnectTransport(source),
    sendTransportData: (data, hex, source) => transportApi.sendTransportData(data, hex, source),
    onTransportData: (callback) => transportApi.onTransportData(callback),
    onTransportStatus: (callback) => transportApi.onTransportStatus(callback),
  });
});

