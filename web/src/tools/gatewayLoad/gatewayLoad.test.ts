import { describe, expect, it } from 'vitest';
import { clampGatewayLoadForm, defaultGatewayLoadInput, maxPayloadForSf } from './gatewayLoad';

describe('gateway load form', () => {
  it.each([
    [5, 222], [8, 222], [9, 115], [10, 51], [12, 51], [13, 51],
  ])('SF%i carries at most %i bytes', (sf, max) => expect(maxPayloadForSf(sf)).toBe(max));

  it.each([
    ['period 0 is sent as 1', { period: 0 }, { period: 1 }],
    ['period 90000 is sent as 84600', { period: 90000 }, { period: 84600 }],
    ['a period that is no number becomes 1', { period: Number.NaN }, { period: 1 }],
    ['a fractional period is rounded', { period: 60.6 }, { period: 61 }],
    ['SF10 with payload 200 sends 51', { sf: 10, payload_len: 200 }, { payload_len: 51 }],
    ['payload 0 becomes 1', { payload_len: 0 }, { payload_len: 1 }],
    ['a fractional payload is rounded', { payload_len: 12.4 }, { payload_len: 12 }],
  ])('%s', (_name, edit, expected) => {
    const sent = clampGatewayLoadForm({ ...defaultGatewayLoadInput(), ...edit });
    expect(sent).toMatchObject(expected);
    expect(sent.cr).toBe(1);
    expect(sent.lead_code).toBe(8);
  });
});
