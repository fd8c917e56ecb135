// Which data display a device type gets. The displays
// load on first use, one chunk per family. The sensor and alarm panels are
// built with their own features; where one is not in the tree, its family
// shows the payload mapping panel instead.
import { defineAsyncComponent, type Component } from 'vue';
import { DeviceType } from '@/devices/deviceTypes';
import { is_dtu_type, is_rtu_type, is_sensor_type } from '@/devices/capabilities';

interface DeviceViewEntry {
  dataDisplay: Component | null;
  load: Loader;
}

type Loader = () => Promise<unknown>;

const optionalPanels = import.meta.glob(['../**/SensorDataPanel.vue', '../**/SoundLightAlarmPanel.vue']) as Record<string, Loader>;

function loaderOf(name: string): Loader | undefined {
  const path = Object.keys(optionalPanels).find((p) => p.endsWith(`/${name}.vue`));
  return path ? optionalPanels[path] : undefined;
}

const lazy = (load: Loader): Component => defineAsyncComponent(load as () => Promise<Component>);

const loadHeartbeatMapping: Loader = () => import('./HeartbeatMappingPanel.vue');
const loadRtuPacketPreview: Loader = () => import('./RtuPacketPreview.vue');
const loadSensor = loaderOf('SensorDataPanel') ?? loadHeartbeatMapping;
const loadAlarm = loaderOf('SoundLightAlarmPanel') ?? loadHeartbeatMapping;
const HeartbeatMappingPanel = lazy(loadHeartbeatMapping);
const RtuPacketPreview = lazy(loadRtuPacketPreview);
const SensorDataPanel = loadSensor === loadHeartbeatMapping ? HeartbeatMappingPanel : lazy(loadSensor);
const SoundLightAlarmPanel = loadAlarm === loadHeartbeatMapping ? HeartbeatMappingPanel : lazy(loadAlarm);

const SENSOR_VIEW: DeviceViewEntry = Object.freeze({ dataDisplay: SensorDataPanel, load: loadSensor });
const ALARM_VIEW: DeviceViewEntry = Object.freeze({ dataDisplay: SoundLightAlarmPanel, load: loadAlarm });
const DTU_VIEW: DeviceViewEntry = Object.freeze({ dataDisplay: null, load: loadHeartbeatMapping });
const RTU_VIEW: DeviceViewEntry = Object.freeze({ dataDisplay: RtuPacketPreview, load: loadRtuPacketPreview });

function resolve_device_views(deviceType: unknown): DeviceViewEntry | null {
  const type = Number(deviceType);
  if (is_sensor_type(type)) return type === DeviceType.SoundLightAlarm ? ALARM_VIEW : SENSOR_VIEW;
  if (is_dtu_type(type)) return DTU_VIEW;
  if (is_rtu_type(type)) return RTU_VIEW;
  return null;
}

/** The display to show: the type's own, else the payload mapping. */
export function dataDisplayFor(deviceType: unknown): Component {
  return resolve_device_views(deviceType)?.dataDisplay ?? HeartbeatMappingPanel;
}

/**
 * Fetches the type's display while the device is still being read, so that
 * loading its chunk is not part of the work that puts the values on screen.
 */
export function preloadDataDisplay(deviceType: unknown): void {
  if (!(Number(deviceType) > 0)) return;
  void (resolve_device_views(deviceType)?.load ?? loadHeartbeatMapping)().catch(() => undefined);
}
