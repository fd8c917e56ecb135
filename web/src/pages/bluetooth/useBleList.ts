// The view state a Bluetooth list keeps of its own: the name memory fed from
// every change of the store's list, the pictures that failed to load, and how
// one entry is shown.
import { ref, watch, type Ref } from 'vue';
import { deviceTypeMemberName } from '@/devices/deviceTypes';
import { addressText, deviceTypeOf, displayName, listSignature, rememberNames, signalLevel, SIGNAL_COLORS, type BleEntry } from './bleCandidates';

interface ShownEntry {
  entry: BleEntry;
  key: string;
  name: string;
  picture: string | null;
  kind: string;
  rssiText: string;
  level: 1 | 2 | 3;
  color: string;
}

export function useBleList(devices: () => readonly BleEntry[], t: (key: string) => string) {
  const memory = ref(new Map<string, string>());
  const failedPictures = ref(new Set<string>());
  watch(
    () => listSignature(devices()),
    () => {
      const next = new Map(memory.value);
      rememberNames(devices(), next);
      memory.value = next;
    },
    { immediate: true },
  );

  function show(entry: BleEntry, key: string): ShownEntry {
    const name = displayName(entry, memory.value);
    const type = deviceTypeOf(name);
    const picture = type !== undefined && !failedPictures.value.has(key) ? `/device/${type}.png` : null;
    const member = type !== undefined ? deviceTypeMemberName(type) : '';
    const level = signalLevel(entry.rssi);
    return {
      entry,
      key,
      name,
      picture,
      kind: member ? t(`device.device_type.${member}`) : addressText(entry),
      rssiText: `${Number(entry.rssi ?? 0)} ${t('units.dbm')}`,
      level,
      color: SIGNAL_COLORS[level],
    };
  }

  function pictureFailed(key: string): void {
    failedPictures.value = new Set(failedPictures.value).add(key);
  }

  return { memory: memory as Ref<Map<string, string>>, show, pictureFailed };
}
