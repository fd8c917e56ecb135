// The gateway load tool's form: its defaults, the payload limit of each
// spreading factor, the clamping done before a calculation, and the native
// command that computes the figures.
import { calculateGatewayLoad as calculateOnHost } from '@/platform/gateway';

interface GatewayLoadInput {
  typ: number;
  sf: number;
  bw: number;
  period: number;
  payload_len: number;
  channel: number;
  cr: number;
  adr: boolean;
  crc: boolean;
  explicit_header: boolean;
  lead_code: number;
}

interface GatewayLoadResult {
  up_max: number;
  up_min: number;
  up_rec: number;
  down: number;
  toa: string;
  tim: number;
}

export const defaultGatewayLoadInput = (): GatewayLoadInput => ({
  typ: 0,
  sf: 7,
  bw: 125000,
  period: 60,
  payload_len: 51,
  channel: 8,
  cr: 1,
  adr: false,
  crc: true,
  explicit_header: true,
  lead_code: 8,
});

export const emptyGatewayLoadResult = (): GatewayLoadResult => ({ up_max: 0, up_min: 0, up_rec: 0, down: 0, toa: '0', tim: 0 });

export const PERIOD_MIN = 1;
export const PERIOD_MAX = 84600;

/** Largest application payload the spreading factor carries. */
export function maxPayloadForSf(sf: number): number {
  if (sf >= 5 && sf <= 8) return 222;
  if (sf === 9) return 115;
  return 51;
}

function clampInt(value: unknown, min: number, max: number): number {
  const n = Number(value);
  if (!Number.isFinite(n) || n < min) return min;
  if (n > max) return max;
  // The command takes whole numbers only; a typed fraction is rounded here rather than refused there.
  return Math.min(max, Math.max(min, Math.round(n)));
}

/** The form as it is sent: period and payload length within their limits, in whole units. */
export function clampGatewayLoadForm(form: GatewayLoadInput): GatewayLoadInput {
  return {
    ...form,
    period: clampInt(form.period, PERIOD_MIN, PERIOD_MAX),
    payload_len: clampInt(form.payload_len, 1, maxPayloadForSf(form.sf)),
  };
}

export function calculateGatewayLoad(config: GatewayLoadInput): Promise<GatewayLoadResult> {
  return calculateOnHost<GatewayLoadResult>(config);
}
