// Which data display a device type gets. The displays
// load on first use, one chunk per family. The sensor and alarm panels are
// built with their own features; where one is not in the tree, its family
// shows the payload mapping panel instead.
import { defineAsyncComponent, type Component } from 'vue';
import { DeviceType } from '@/devices/deviceTypes';
import { is_dtu_type, is_rtu_type, is_sensor_type } from '@/devices/capabilities';

interface DeviceViewEntry {
  dataDisplay: Component | null;
}

type Loader = () => Promise<unknown>;

const optionalPanels = import.meta.glob(['../**/SensorDataPanel.vue', '../**/SoundLightAlarmPanel.vue']) as Record<string, Loader>;

function loaderOf(name: string): Loader | undefined {
  const path = Object.keys(optionalPanels).find((p) => p.endsWith(`/${name}.vue`));
  return path ? optionalPanels[path] : undefined;
}

const lazy = (load: Loader): Component => defineAsyncComponent(load as () => Promise<Component>);

const HeartbeatMappingPanel = lazy(() => import('./HeartbeatMappingPanel.vue'));
const RtuPacketPreview = lazy(() => import('./RtuPacketPreview.vue'));
const sensorLoader = loaderOf('SensorDataPanel');
const alarmLoader = loaderOf('SoundLightAlarmPanel');
const SensorDataPanel = sensorLoader ? lazy(sensorLoader) : HeartbeatMappingPanel;
const SoundLightAlarmPanel = alarmLoader ? lazy(alarmLoader) : HeartbeatMappingPanel;

const SENSOR_VIEW: DeviceViewEntry = Object.freeze({ dataDisplay: SensorDataPanel });
const ALARM_VIEW: DeviceViewEntry = Object.freeze({ dataDisplay: SoundLightAlarmPanel });
const DTU_VIEW: DeviceViewEntry = Object.freeze({ dataDisplay: null });
const RTU_VIEW: DeviceViewEntry = Object.freeze({ dataDisplay: RtuPacketPreview });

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
