// What the device's error replies mean to the user: the message for the failed
// items of a save (or of any operation that writes), and the reply codes that
// operations react to themselves.
import { command_meta } from '../../codec/commands';
import type { OperationHost } from './host';

/** The part of the engine an error message is made from. */
type ReplyErrorSource = Pick<OperationHost, 'translate'> & {
  readonly queue: Pick<OperationHost['queue'], 'last_reply_errors' | 'last_save_command_labels'>;
};

/** Error reply code of a device that is busy with something else; worth a retry. */
export const PT_STATE_BUSY = 20;

const save_error_keys: Readonly<Record<number, string>> = Object.freeze({
  8: 'config.save_error_partial',
  9: 'config.save_error_unsupported',
  10: 'config.save_error_unsupported',
  19: 'config.save_error_unsupported',
  11: 'config.save_error_protocol_version',
  12: 'config.save_error_checksum',
  13: 'config.save_error_response_format',
  14: 'config.save_error_invalid_parameter',
  15: 'config.save_error_read',
  16: 'config.save_error_execute',
  17: 'config.save_error_storage',
  18: 'config.save_error_not_awake',
  20: 'config.save_error_busy',
  23: 'config.save_error_busy',
  21: 'config.save_error_device_type',
  22: 'config.save_error_ota',
});

/** What the messages read like when the engine was given no translator (tests, tools). */
const SAVE_ERROR_FALLBACK_TEXTS: Readonly<Record<string, string>> = Object.freeze({
  'config.save_error_partial': 'Some parameters were not saved',
  'config.save_error_unsupported': 'This feature is not supported by the device',
  'config.save_error_protocol_version':
    'The device protocol version is incompatible. Update the device or tool and try again',
  'config.save_error_checksum': 'Communication validation failed. Please try again',
  'config.save_error_response_format': 'The device returned invalid data. Please try again',
  'config.save_error_invalid_parameter': 'The parameter is invalid or cannot be changed now',
  'config.save_error_read': 'The device failed to read the parameter. Please try again',
  'config.save_error_execute': 'The device failed to save the configuration',
  'config.save_error_storage': 'The configuration could not be written to device storage. Please try again later',
  'config.save_error_not_awake': 'The device is not awake. Reconnect and try again',
  'config.save_error_busy': 'The device is busy. Please try again later',
  'config.save_error_device_type': 'The configuration does not match the device model',
  'config.save_error_ota': 'The device upgrade state is abnormal, so configuration cannot be saved now',
  'config.save_error_unsupported_fields': 'Not supported by this device: {fields}',
  'config.save_error_multiple_fields': 'These settings were not saved: {items}',
  'config.save_error_field_detail': '{field} ({reason})',
});

/** Joins field names and details in one message. */
export const LIST_JOIN = '、';
const UNSUPPORTED_CODES: readonly number[] = [9, 10, 19];

function fallbackTranslate(key: string, params?: Record<string, unknown>): string {
  const text = SAVE_ERROR_FALLBACK_TEXTS[key];
  if (text === undefined) return key;
  return text.replace(/\{(\w+)\}/g, (_, name: string) => String(params?.[name] ?? ''));
}

function translateWith(host: ReplyErrorSource, key: string, params?: Record<string, unknown>): string {
  return host.translate ? host.translate(key, params) : fallbackTranslate(key, params);
}

/** A translation counts only when it is a real text and not the key echoed back. */
function formatSaveErrorTemplate(host: ReplyErrorSource, key: string, params?: Record<string, unknown>): string | null {
  const text = translateWith(host, key, params);
  return typeof text === 'string' && text !== '' && text !== key ? text : null;
}

function saveErrorLabel(host: ReplyErrorSource, entry: { command: number; label: string | null }): string | null {
  const own = entry.label?.trim();
  if (own) return own;
  return host.queue.last_save_command_labels.get(entry.command) ?? command_meta(entry.command)?.name ?? null;
}

export function get_last_save_error_message(host: ReplyErrorSource): string | null {
  const errors = host.queue.last_reply_errors;
  if (errors.length === 0) return null;
  if (errors.every((e) => UNSUPPORTED_CODES.includes(e.code))) {
    const labels = errors.map((e) => saveErrorLabel(host, e)).filter((l): l is string => !!l);
    if (labels.length > 0) {
      return formatSaveErrorTemplate(host, 'config.save_error_unsupported_fields', { fields: labels.join(LIST_JOIN) });
    }
  }
  const details: string[] = [];
  for (const entry of errors) {
    const key = save_error_keys[entry.code];
    const reason = key ? formatSaveErrorTemplate(host, key) : null;
    if (!reason) continue;
    const label = saveErrorLabel(host, entry);
    const detail = label
      ? formatSaveErrorTemplate(host, 'config.save_error_field_detail', { field: label, reason })
      : reason;
    if (detail) details.push(detail);
  }
  if (details.length === 0) return null;
  if (details.length === 1) return details[0];
  return formatSaveErrorTemplate(host, 'config.save_error_multiple_fields', { items: details.join(LIST_JOIN) });
}
