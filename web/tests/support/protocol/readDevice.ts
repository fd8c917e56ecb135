// A device read from the emulator into a page's working copy, and the catalog
// translator of one language, for tests that judge configuration values as the
// page does and name them as the engineer reads them.
import { createI18n } from 'vue-i18n';
import { messages } from '../../../src/i18n';
import { ConfigWorkingCopy } from '../../../src/devices/workingCopy';
import { finish, makeOperationEngine } from './operationFixture';

export const translator = (locale: string) => {
  // Typed loosely: the full catalogue type is too deep for the checker.
  const i18n = createI18n({ legacy: false, locale, fallbackLocale: 'zh', messages: messages as Record<string, never> }) as unknown as {
    global: { t: (key: string, params: Record<string, unknown>) => string };
  };
  return (key: string, params?: Record<string, unknown>) => i18n.global.t(key, params ?? {});
};

/**
 * The emulated device of `profile` read whole, its tree in a working copy, and
 * its request log emptied; `arrange` sets the device up before the read.
 */
export async function readDevice(profile: string, arrange: (f: ReturnType<typeof makeOperationEngine>) => void = () => undefined) {
  const f = makeOperationEngine(profile);
  arrange(f);
  await finish(f.engine.read_data());
  const copy = new ConfigWorkingCopy(() => f.engine.protocol_param.info.dev_type);
  copy.merge_engine_update(f.engine.protocol_param);
  f.device.requests.length = 0;
  return { ...f, copy };
}
