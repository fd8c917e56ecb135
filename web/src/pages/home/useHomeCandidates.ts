// The devices the home page lists: the connected one first, then what the
// auto-detection found; which one is selected, and copying a device's line
// settings into the next connect.
import { computed, ref, watch, type Ref } from 'vue';
import { isPrivateProtocolCandidate } from '../../modules/privateProtocolCandidate';
import type { AutoDetectCandidate, SerialStore } from '../../stores/serial';
import { reportedDeviceModel } from '../../devices/deviceTypes';
import { candidateKey, sameCandidatePort, stillSameDevice, type HomeDevice } from './homeCandidates';

/**
 * `linkPending`: a connect whose device has not answered yet; the link is open
 * but nothing shows it as connected until the device is known to be there.
 */
export function useHomeCandidates(
  serial: SerialStore,
  linkPending: Ref<boolean> = ref(false),
  /** The page is the one in front: only then may a found device set the port of the next connect. */
  inFront: () => boolean = () => true,
) {
  const selectedKey = ref('');
  const lastConnectedDevice = ref<AutoDetectCandidate | null>(null);

  const candidates = computed(() => serial.autoDetectCandidates);
  const selectedCandidate = computed(() => candidates.value.find((c) => candidateKey(c) === selectedKey.value) ?? null);

  const connectedDevice = computed<HomeDevice | null>(() => {
    if (!serial.effectiveConnected || linkPending.value) return null;
    const cfg = serial.serialCfg;
    const last = lastConnectedDevice.value;
    // Identity only from what was received on this very port: a candidate found
    // there, or the device read over the link; never another port's device.
    const onThisPort = (c: HomeDevice | null) => (c && sameCandidatePort(c.port, cfg.port) ? c : null);
    const found = onThisPort(selectedCandidate.value) ?? onThisPort(last);
    const typeFromDevice = serial.getDeviceType;
    // The device read over the link names itself; one found on this port stands in while it can still be it.
    const reference = stillSameDevice(found, typeFromDevice);
    const referenceType = reference?.deviceType;
    const readModel = reportedDeviceModel((serial.protocolParam as { device_model?: unknown } | null)?.device_model);
    return {
      port: cfg.port,
      baud: cfg.baud,
      dataBits: cfg.dataBits,
      stopBits: cfg.stopBits,
      parityBits: cfg.parityBits,
      devEui: String(serial.protocolParam?.lorawan?.dev_eui || reference?.devEui || '').toUpperCase(),
      deviceType: typeFromDevice || (referenceType !== undefined && referenceType !== null ? Number(referenceType) : undefined),
      deviceModel: readModel || reference?.deviceModel,
    };
  });

  const shownDevice = computed<HomeDevice | null>(() => connectedDevice.value ?? selectedCandidate.value);

  const listedCards = computed<{ device: HomeDevice; connected: boolean }[]>(() => {
    const connectedOne = connectedDevice.value;
    if (connectedOne) {
      return [
        { device: connectedOne, connected: true },
        ...candidates.value.filter((c) => c.port !== connectedOne.port).map((c) => ({ device: c, connected: false })),
      ];
    }
    return candidates.value.map((c) => ({ device: c, connected: false }));
  });

  const panelStatus = computed<'success' | 'connecting' | 'scanning' | 'found' | 'idle'>(() => {
    if (serial.effectiveConnected && linkPending.value) return 'connecting';
    if (serial.effectiveConnected) return 'success';
    if (serial.autoDetecting) return 'scanning';
    if (candidates.value.length > 0) return 'found';
    return 'idle';
  });

  function copyIntoConfig(c: HomeDevice): void {
    const cfg = serial.serialCfg;
    cfg.port = c.port;
    cfg.baud = c.baud;
    if (c.dataBits !== undefined) cfg.dataBits = c.dataBits;
    if (c.stopBits !== undefined) cfg.stopBits = c.stopBits;
    if (c.parityBits !== undefined) cfg.parityBits = c.parityBits;
  }

  const connectedElsewhere = (c: HomeDevice) => serial.effectiveConnected && !sameCandidatePort(serial.serialCfg.port, c.port);

  function selectCandidate(c: HomeDevice): void {
    if (!isPrivateProtocolCandidate(c) && connectedElsewhere(c)) return;
    selectedKey.value = candidateKey(c);
    copyIntoConfig(c);
  }

  function reselect(): void {
    if (candidates.value.some((c) => candidateKey(c) === selectedKey.value)) return;
    const last = lastConnectedDevice.value;
    const lastKey = last ? candidateKey(last) : '';
    const next = candidates.value.find((c) => candidateKey(c) === lastKey) ?? candidates.value[0] ?? null;
    selectedKey.value = next ? candidateKey(next) : '';
  }

  watch(
    () => candidates.value.map((c) => `${candidateKey(c)}|${c.deviceType ?? ''}`).join('\n'),
    () => {
      const list = candidates.value;
      if (list.length === 1 && inFront()) {
        const only = list[0];
        const cfg = serial.serialCfg;
        const currentKey = connectedDevice.value
          ? candidateKey(connectedDevice.value)
          : candidateKey({ ...cfg, devEui: selectedCandidate.value?.devEui ?? '' });
        if (candidateKey(only) !== currentKey) copyIntoConfig(only);
      }
      reselect();
    },
  );

  watch(
    () => (connectedDevice.value ? `${candidateKey(connectedDevice.value)}|${connectedDevice.value.deviceModel ?? ''}` : ''),
    (key) => {
      const device = connectedDevice.value;
      if (!key || !device) return;
      lastConnectedDevice.value = {
        port: device.port,
        baud: device.baud,
        dataBits: device.dataBits ?? 8,
        stopBits: device.stopBits ?? 1,
        parityBits: device.parityBits ?? 0,
        devEui: device.devEui ?? '',
        ...(device.deviceType !== undefined && device.deviceType !== null ? { deviceType: device.deviceType } : {}),
        ...(device.deviceModel !== undefined ? { deviceModel: device.deviceModel } : {}),
      };
    },
  );

  return {
    selectedKey,
    lastConnectedDevice,
    candidates,
    selectedCandidate,
    connectedDevice,
    shownDevice,
    listedCards,
    panelStatus,
    copyIntoConfig,
    connectedElsewhere,
    selectCandidate,
    reselect,
  };
}
