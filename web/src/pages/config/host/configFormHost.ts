// What the configuration layout tells the panels inside its form: the link and
// snapshot state, and the device actions they may start. Provided by the layout,
// read by the DTU and RTU panels, so the form between them stays unaware.
import { computed, inject, provide, type ComputedRef } from 'vue';

interface ConfigFormHost {
  isConnected: ComputedRef<boolean>;
  snapshotReady: ComputedRef<boolean>;
  supportsScriptTest: ComputedRef<boolean>;
  liveBuffer: ComputedRef<readonly number[] | null>;
  scriptLinkTest: () => void;
  relayControl: (request: { relayIndex: number; action: number }) => void;
}

const KEY = 'configFormHost';

export function provideConfigFormHost(host: ConfigFormHost): void {
  provide(KEY, host);
}

const idle: ConfigFormHost = {
  isConnected: computed(() => false),
  snapshotReady: computed(() => false),
  supportsScriptTest: computed(() => false),
  liveBuffer: computed(() => null),
  scriptLinkTest: () => undefined,
  relayControl: () => undefined,
};

export const useConfigFormHost = (): ConfigFormHost => inject<ConfigFormHost>(KEY, idle);
