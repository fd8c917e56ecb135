// Operation records of the configuration page, observed by the automation harness.
import { reactive } from 'vue';

type ConfigOperationState = 'ready' | 'busy' | 'succeeded' | 'failed' | 'cancelled';

interface ConfigOperation {
  id: string;
  state: ConfigOperationState;
}

export const configReadOperation = reactive<ConfigOperation>({ id: '', state: 'ready' });
export const configDisconnectOperation = reactive<ConfigOperation>({ id: '', state: 'ready' });
