// What the link-test dialog shows for the engine's link-test records: the
// LoRaWAN body, the script table with its summary, and the rows of a DTU
// collection-round result. Pure functions over the records.

export type LorawanRecord = { status?: string; rssi?: number; snr?: number; sf?: number } | null | undefined;

export interface ScriptItem {
  status?: string;
  reason?: string;
  send?: string;
  recv?: string;
  visible?: boolean;
  port?: number;
}
export type ScriptRecord = { status?: string; items?: (ScriptItem | null | undefined)[] } | null | undefined;

type LorawanBody = 'testing' | 'success' | 'failed' | 'none';

export function lorawanBody(record: LorawanRecord): LorawanBody {
  const s = record?.status || 'idle';
  return s === 'testing' || s === 'success' || s === 'failed' ? s : 'none';
}

export const lorawanNumbers = (record: LorawanRecord) => ({
  rssi: Number(record?.rssi ?? 0) || 0,
  snr: Number(record?.snr ?? 0) || 0,
  sf: Number(record?.sf ?? 0) || 0,
});

interface ScriptRow {
  id: number;
  status: string;
  reason: string;
  send: string;
  recv: string;
}

/** Visible items, each under its slot number. */
export function scriptRows(record: ScriptRecord): ScriptRow[] {
  const rows: ScriptRow[] = [];
  (record?.items ?? []).forEach((item, slot) => {
    if (!item?.visible) return;
    rows.push({
      id: slot,
      status: item.status ?? '',
      reason: item.reason ?? '',
      send: item.send ?? '',
      recv: item.recv ?? '',
    });
  });
  return rows;
}

/** Items the table will show sooner or later: visible, or carrying a frame. */
const knownCount = (record: ScriptRecord): number =>
  (record?.items ?? []).filter((item) => !!item && (item.visible || !!item.send || !!item.recv)).length;

const isBusy = (r: ScriptRow) => r.status === 'failed' && r.reason === 'busy';

interface ScriptSummary {
  kind: 'waiting' | 'busy' | 'counts';
  successes: number;
  failures: number;
  rest: number;
  total: number;
  stateClass: '' | 'is-testing' | 'is-success' | 'is-warning' | 'is-failed';
  color: string;
  icon: string;
}

export function scriptSummary(record: ScriptRecord): ScriptSummary {
  const rows = scriptRows(record);
  const successes = rows.filter((r) => r.status === 'success').length;
  const failures = rows.filter((r) => r.status === 'failed').length;
  const allBusy = rows.length > 0 && rows.every(isBusy);
  const total = Math.max(knownCount(record), rows.length);
  const kind: ScriptSummary['kind'] = rows.length === 0 ? 'waiting' : allBusy ? 'busy' : 'counts';
  const counts = { kind, successes, failures, total, rest: Math.max(0, total - successes - failures) };
  const look = (stateClass: ScriptSummary['stateClass'], color: string, icon: string) => ({ ...counts, stateClass, color, icon });

  if (record?.status === 'testing') return look('is-testing', 'primary', 'hourglass_top');
  if (rows.length === 0) return look('', 'grey-6', 'info');
  if (successes === rows.length) return look('is-success', 'positive', 'check_circle');
  if (allBusy) return look('is-warning', 'warning', 'hourglass_top');
  if (failures === rows.length) return look('is-failed', 'negative', 'error_outline');
  if (rows.some((r) => r.status !== 'success' && r.status !== 'failed')) return look('is-testing', 'primary', 'hourglass_top');
  return look('is-warning', 'warning', 'warning');
}

/** "3/5 Success · 1 Failed · 1 Testing"; busy and waiting read as their single word. */
export function summaryText(s: ScriptSummary, t: (key: string) => string): string {
  if (s.kind === 'waiting') return t('config.link_test_script_waiting');
  if (s.kind === 'busy') return t('config.link_test_result_busy');
  let text = `${s.successes}/${s.total} ${t('config.link_test_status_success')}`;
  if (s.failures > 0) text += ` · ${s.failures} ${t('config.link_test_status_failed')}`;
  if (s.rest > 0) text += ` · ${s.rest} ${t('config.link_test_status_testing')}`;
  return text;
}

export function resultCell(row: ScriptRow): { icon: string; color: string; key: string } {
  if (row.status === 'success') return { icon: 'check_circle', color: 'positive', key: 'config.link_test_result_success' };
  if (row.status === 'failed') {
    if (row.reason === 'busy') return { icon: 'hourglass_top', color: 'warning', key: 'config.link_test_result_busy' };
    if (row.reason === 'not_executed') return { icon: 'cancel', color: 'negative', key: 'config.link_test_result_not_executed' };
    return { icon: 'cancel', color: 'negative', key: 'config.link_test_result_failed' };
  }
  return { icon: 'hourglass_top', color: 'primary', key: 'config.link_test_result_testing' };
}

/** Changes whenever a shown row's id, status or frames change: the table follows the newest row. */
export const rowsSignature = (rows: readonly ScriptRow[]): string =>
  rows.map((r) => `${r.id}:${r.status}:${r.recv}:${r.send}`).join('|');
