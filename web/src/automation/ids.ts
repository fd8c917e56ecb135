// Ids of the automation contract, derived without any runtime: the page's
// hooks and the build-time harness files both use these, so the two always
// name an element alike.

const SEMANTIC_ID_PATTERN = /^[a-z][a-z0-9_]*(\.[a-z][a-z0-9_]*)+$/;

export type AccessState = 'open' | 'closed' | 'unknown';

export function validate_semantic_id(text: string): string {
  if (!SEMANTIC_ID_PATTERN.test(text)) throw new Error(`无效的 Korvanstep 语义 ID: ${text}`);
  return text;
}

// The channel range is one parameter with two inputs; every other path is its own parameter.
const COMPOSITE_PARTS: Readonly<Record<string, { id: string; part: string }>> = {
  'lorawan.channel.start': { id: 'lorawan.channel', part: 'start' },
  'lorawan.channel.end': { id: 'lorawan.channel', part: 'end' },
};

interface ParameterId {
  id: string;
  part?: string;
}

export function parameter_id_from_data_path(dataPath: string): ParameterId {
  const composite = COMPOSITE_PARTS[dataPath];
  if (composite) return { ...composite };
  let id = dataPath
    .replace(/\[(\d+)\]/g, '.slot_$1')
    .replace(/[^A-Za-z0-9_.]+/g, '_')
    .toLowerCase();
  if (!id.includes('.')) id = `config.${id}`;
  try {
    return { id: validate_semantic_id(id) };
  } catch {
    throw new Error(`无法从 dataPath 生成稳定 Parameter ID: ${dataPath}`);
  }
}

export const automation_test_id = (kind: string, id: string, part?: string): string => `ks-${kind}--${id}${part ? `--${part}` : ''}`;

export const config_field_alias = (dataPath: string): string => `config-field-${dataPath.replace(/\./g, '-')}`;

export interface ParameterHooks {
  id: string;
  part?: string;
  kind: 'parameter';
  testId: string;
  aliases: string[];
}

export function parameter_hooks(dataPath: string): ParameterHooks {
  const { id, part } = parameter_id_from_data_path(dataPath);
  return { id, ...(part ? { part } : {}), kind: 'parameter', testId: automation_test_id('parameter', id, part), aliases: [config_field_alias(dataPath)] };
}
