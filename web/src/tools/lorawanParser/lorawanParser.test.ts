// The parser against packets built here with Node's own AES and a CMAC written
// from RFC 4493 (checked on that RFC's vectors), so that a fault shared by the
// product's crypto and its parser cannot hide itself.
import { createCipheriv, createDecipheriv } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import en from '@/i18n/lang/en/desktop.json';
import { parseLorawanPacket, renderText, type ParseInput, type Row } from './lorawanParser';

const hex = (text: string) => Buffer.from(text.replace(/\s+/g, ''), 'hex');
const HEX = (b: Uint8Array) => Buffer.from(b).toString('hex').toUpperCase();

const aesEnc = (key: Buffer, data: Buffer) => {
  const c = createCipheriv('aes-128-ecb', key, null).setAutoPadding(false);
  return Buffer.concat([c.update(data), c.final()]);
};
const aesDec = (key: Buffer, data: Buffer) => {
  const c = createDecipheriv('aes-128-ecb', key, null).setAutoPadding(false);
  return Buffer.concat([c.update(data), c.final()]);
};

// RFC 4493, section 2.3 and 2.4.
function dbl(block: Buffer): Buffer {
  const out = Buffer.alloc(16);
  for (let i = 0; i < 16; i += 1) out[i] = ((block[i] << 1) | (i < 15 ? block[i + 1] >> 7 : 0)) & 0xff;
  if (block[0] & 0x80) out[15] ^= 0x87;
  return out;
}
function cmacRef(key: Buffer, msg: Buffer): Buffer {
  const k1 = dbl(aesEnc(key, Buffer.alloc(16)));
  const k2 = dbl(k1);
  const n = Math.max(1, Math.ceil(msg.length / 16));
  const complete = msg.length > 0 && msg.length % 16 === 0;
  const last = Buffer.alloc(16);
  msg.copy(last, 0, (n - 1) * 16);
  if (!complete) last[msg.length - (n - 1) * 16] = 0x80;
  const sub = complete ? k1 : k2;
  for (let i = 0; i < 16; i += 1) last[i] ^= sub[i];
  let x = Buffer.alloc(16);
  for (let b = 0; b < n - 1; b += 1) {
    const y = Buffer.from(msg.subarray(b * 16, b * 16 + 16));
    for (let i = 0; i < 16; i += 1) y[i] ^= x[i];
    x = aesEnc(key, y);
  }
  for (let i = 0; i < 16; i += 1) last[i] ^= x[i];
  return aesEnc(key, last);
}

const block = (tag: number, dir: number, devAddr: Buffer, fcnt: number, last: number) => {
  const b = Buffer.alloc(16);
  b[0] = tag;
  b[5] = dir;
  devAddr.copy(b, 6);
  b.writeUInt32LE(fcnt >>> 0, 10);
  b[15] = last;
  return b;
};

interface DataFrame {
  mhdr: number;
  devAddr: Buffer; // as on air, least significant byte first
  fctrl: number;
  fcnt: number; // 32 bits; the low 16 go on air
  fopts?: Buffer;
  fport?: number;
  plain?: Buffer;
  nwkSKey: Buffer;
  appSKey: Buffer;
}

function buildData(f: DataFrame): Buffer {
  const dir = f.mhdr >> 5 === 3 || f.mhdr >> 5 === 5 ? 1 : 0;
  const fhdr = Buffer.concat([Buffer.from([f.mhdr]), f.devAddr, Buffer.from([f.fctrl, f.fcnt & 0xff, (f.fcnt >> 8) & 0xff]), f.fopts ?? Buffer.alloc(0)]);
  let body = fhdr;
  if (f.fport !== undefined) {
    const plain = f.plain ?? Buffer.alloc(0);
    const key = f.fport === 0 ? f.nwkSKey : f.appSKey;
    const n = Math.ceil(plain.length / 16);
    const stream = aesEnc(key, Buffer.concat(Array.from({ length: n }, (_, i) => block(0x01, dir, f.devAddr, f.fcnt, i + 1))));
    const sealed = Buffer.from(plain.map((b, i) => b ^ stream[i]));
    body = Buffer.concat([fhdr, Buffer.from([f.fport]), sealed]);
  }
  const mic = cmacRef(f.nwkSKey, Buffer.concat([block(0x49, dir, f.devAddr, f.fcnt, body.length), body])).subarray(0, 4);
  return Buffer.concat([body, mic]);
}

const tr = (k: string, params?: Record<string, unknown>) => {
  const path = k.replace(/^desktop\./, '').split('.');
  let node: unknown = en;
  for (const p of path) node = (node as Record<string, unknown>)?.[p];
  expect(typeof node, `catalog key ${k}`).toBe('string');
  return (node as string).replace(/\{(\w+)\}/g, (_, name: string) => String(params?.[name]));
};

function parse(input: ParseInput) {
  const result = parseLorawanPacket(input);
  if (!result.ok) throw new Error(result.error);
  const rows = result.rows.map((r: Row) => [renderText(r.name, tr), renderText(r.value, tr), renderText(r.desc, tr)]);
  return { type: renderText(result.type, tr), rows, get: (name: string) => rows.find((r) => r[0] === name) };
}

const APP_KEY = hex('2B7E151628AED2A6ABF7158809CF4F3C');
const NWK_S_KEY = hex('000102030405060708090A0B0C0D0E0F');
const APP_S_KEY = hex('F0E1D2C3B4A5968778695A4B3C2D1E0F');
const WRONG = hex('FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF');
const key = (b: Buffer) => HEX(b);

describe('reference CMAC of this test', () => {
  it.each([
    ['', 'bb1d6929e95937287fa37d129b756746'],
    ['6bc1bee22e409f96e93d7e117393172a', '070a16b46b4d4144f79bdd9dd04a287c'],
    ['6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411', 'dfa66747de9ae63030ca32611497c827'],
    [
      '6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710',
      '51f0bebf7e3b9d92fc49741779363cfe',
    ],
  ])('RFC 4493 message of %# blocks', (msg, tag) => {
    expect(cmacRef(APP_KEY, hex(msg)).toString('hex')).toBe(tag);
  });
});

describe('Join Request', () => {
  const body = Buffer.concat([Buffer.from([0x00]), hex('0807060504030201'), hex('1122334455667788'), hex('3412')]);
  const packet = Buffer.concat([body, cmacRef(APP_KEY, body).subarray(0, 4)]);

  it('shows the EUIs and nonce most significant first and checks the MIC with AppKey', () => {
    const p = parse({ payload: HEX(packet), appKey: key(APP_KEY) });
    expect(p.type).toBe('Join Request');
    expect(p.rows).toEqual([
      ['MHDR', '0x00', 'MType=Join Request, Major=0'],
      ['JoinEUI', '0102030405060708', 'Little-endian in PHY'],
      ['DevEUI', '8877665544332211', 'Little-endian in PHY'],
      ['DevNonce', '1234', ''],
      ['MIC (Packet)', HEX(packet.subarray(19)), ''],
      ['MIC (Calculated)', HEX(packet.subarray(19)), 'Valid'],
    ]);
  });

  it('a wrong AppKey fails the MIC; no AppKey leaves it unchecked', () => {
    expect(parse({ payload: HEX(packet), appKey: key(WRONG) }).get('MIC (Calculated)')?.[2]).toBe('Invalid');
    expect(parse({ payload: HEX(packet) }).get('MIC Verification')).toEqual(['MIC Verification', 'Not Checked', 'Please fill 16-byte AppKey']);
  });

  it('a 22-byte request gives only the error row', () => {
    expect(parse({ payload: HEX(packet.subarray(0, 22)) }).rows).toEqual([['Error', 'Join Request must be exactly 23 bytes; received 22', '']]);
  });
});

describe('Join Accept', () => {
  // AppNonce 0xABCDEF, NetID 0x000013, DevAddr 0x26011BDA, RX1DRoffset 2, RX2 DR 3, RxDelay 1.
  const fields = hex('EFCDAB 130000 DA1B0126 23 01');
  const cfList = hex('184F84E85684B85E84886684586E8400');
  function build(withCfList: boolean): Buffer {
    const plain = withCfList ? Buffer.concat([fields, cfList]) : fields;
    const mic = cmacRef(APP_KEY, Buffer.concat([Buffer.from([0x20]), plain])).subarray(0, 4);
    // The network side seals with AES decryption.
    return Buffer.concat([Buffer.from([0x20]), aesDec(APP_KEY, Buffer.concat([plain, mic]))]);
  }

  it.each([false, true])('with CFList %s: decrypts the fields and checks the MIC', (withCfList) => {
    const packet = build(withCfList);
    const p = parse({ payload: HEX(packet), appKey: key(APP_KEY) });
    const plain = Buffer.concat([fields, withCfList ? cfList : Buffer.alloc(0)]);
    const mic = cmacRef(APP_KEY, Buffer.concat([Buffer.from([0x20]), plain])).subarray(0, 4);
    expect(p.rows).toEqual([
      ['MHDR', '0x20', 'MType=Join Accept, Major=0'],
      ['Join Accept(Encrypted)', HEX(packet.subarray(1)), ''],
      ['Join Accept(Decrypted)', HEX(Buffer.concat([plain, mic])), ''],
      ['AppNonce', 'ABCDEF', '3 Bytes (LSB in PHY)'],
      ['NetID', '000013', '3 Bytes (LSB in PHY)'],
      ['DevAddr', '26011BDA', '4 Bytes (LSB in PHY)'],
      ['DLSettings', '0x23', 'RX1DRoffset=2, RX2DataRate=3'],
      ['RxDelay', '1s', ''],
      withCfList ? ['CFList', HEX(cfList), '16 Bytes'] : ['CFList', '-', 'None'],
      ['MIC (Packet)', HEX(mic), ''],
      ['MIC (Calculated)', HEX(mic), 'Valid'],
    ]);
  });

  it('a wrong AppKey gives an invalid MIC; none leaves it sealed', () => {
    expect(parse({ payload: HEX(build(true)), appKey: key(WRONG) }).get('MIC (Calculated)')?.[2]).toBe('Invalid');
    expect(parse({ payload: HEX(build(false)) }).rows.slice(2)).toEqual([['Decryption', 'Not decrypted', 'Please fill 16-byte AppKey']]);
  });

  it.each([16, 18, 32])('a %i-byte accept gives only the length error', (length) => {
    expect(parse({ payload: HEX(Buffer.alloc(length, 0x20)) }).rows).toEqual([['Error', `Join Accept must be 17 or 33 bytes; received ${length}`, '']]);
  });
});

describe('data frames', () => {
  const devAddr = hex('DA1B0126'); // 0x26011BDA
  const base = { devAddr, nwkSKey: NWK_S_KEY, appSKey: APP_S_KEY };
  const keys = { nwkSKey: key(NWK_S_KEY), appSKey: key(APP_S_KEY) };

  it('an uplink on FPort 10 with a 32-bit counter: MIC valid and payload deciphered with AppSKey', () => {
    const plain = Buffer.from('temperature=21.5;humidity=60'); // two cipher blocks
    const packet = buildData({ ...base, mhdr: 0x80, fctrl: 0x80, fcnt: 0x0002_0005, fport: 10, plain });
    const p = parse({ payload: HEX(packet), ...keys, fCntMsb: 2 });
    expect(p.type).toBe('Confirmed Data Up');
    expect(p.rows).toEqual([
      ['MHDR', '0x80', 'MType=Confirmed Data Up, Major=0'],
      ['DevAddr', '26011BDA', 'Little-endian in PHY'],
      ['FCtrl', '0x80', 'ADR=1, ADRACKReq=0, ACK=0, ClassB=0, FOptsLen=0'],
      ['FCnt', '131077 (LSB=5, MSB=2)', ''],
      ['FOpts', '-', ''],
      ['FPort', '10', ''],
      ['FRMPayload (Raw)', HEX(packet.subarray(9, packet.length - 4)), ''],
      ['MIC (Packet)', HEX(packet.subarray(packet.length - 4)), ''],
      ['MIC (Calculated)', HEX(packet.subarray(packet.length - 4)), 'Valid'],
      ['FRMPayload (Decrypted)', HEX(plain), 'FPort>0 uses AppSKey'],
    ]);
  });

  it('a wrong counter MSB, NwkSKey or AppSKey shows as an invalid MIC or a different payload', () => {
    const plain = Buffer.from('0102030405', 'hex');
    const packet = HEX(buildData({ ...base, mhdr: 0x40, fctrl: 0x00, fcnt: 0x0001_ffff, fport: 1, plain }));
    const outcome = (input: Partial<ParseInput>) => {
      const p = parse({ payload: packet, ...keys, fCntMsb: 1, ...input });
      return [p.get('MIC (Calculated)')?.[2], p.get('FRMPayload (Decrypted)')?.[1] === HEX(plain)];
    };
    expect(outcome({})).toEqual(['Valid', true]);
    expect(outcome({ fCntMsb: 0 })).toEqual(['Invalid', false]);
    expect(outcome({ nwkSKey: key(WRONG) })).toEqual(['Invalid', true]);
    expect(outcome({ appSKey: key(WRONG) })).toEqual(['Valid', false]);
  });

  it('a downlink with FOpts and FPort 0: both MAC command lists read in the downlink direction', () => {
    const packet = buildData({
      ...base,
      mhdr: 0xa0,
      fctrl: 0x33, // ACK, FPending, three FOpts bytes
      fcnt: 7,
      fopts: hex('02 0A 03'),
      fport: 0,
      plain: hex('03 51 FF 00 01 06'), // LinkADRReq, DevStatusReq
      nwkSKey: NWK_S_KEY,
    });
    const p = parse({ payload: HEX(packet), nwkSKey: key(NWK_S_KEY) });
    expect(p.type).toBe('Confirmed Data Down');
    expect(p.get('FCtrl')).toEqual(['FCtrl', '0x33', 'ADR=0, RFU=0, ACK=1, FPending=1, FOptsLen=3']);
    expect(p.get('FOpts')?.[1]).toBe('020A03');
    expect(p.get('MIC (Calculated)')?.[2]).toBe('Valid');
    expect(p.get('FRMPayload (Decrypted)')).toEqual(['FRMPayload (Decrypted)', '0351FF000106', 'FPort=0 uses NwkSKey in LoRaWAN 1.0.x']);
    expect(p.rows.filter((r) => r[0] === 'MAC Commands').map((r) => r[1])).toEqual([
      '0x02 LinkCheckAns 0A03',
      '0x03 LinkADRReq 51FF0001; 0x06 DevStatusReq',
    ]);
  });

  it('FPort 0 decrypts with NwkSKey alone; FPort 5 with NwkSKey alone asks for AppSKey', () => {
    const up0 = HEX(buildData({ ...base, mhdr: 0x40, fctrl: 0, fcnt: 1, fport: 0, plain: hex('02') }));
    const p0 = parse({ payload: up0, nwkSKey: key(NWK_S_KEY) });
    expect(p0.get('FRMPayload (Decrypted)')?.[1]).toBe('02');
    expect(p0.rows.at(-1)).toEqual(['MAC Commands', '0x02 LinkCheckReq', '']);
    const up5 = HEX(buildData({ ...base, mhdr: 0x40, fctrl: 0, fcnt: 1, fport: 5, plain: hex('AABB') }));
    expect(parse({ payload: up5, nwkSKey: key(NWK_S_KEY) }).rows.at(-1)).toEqual(['FRMPayload (Decrypted)', 'Not decrypted', 'Please fill 16-byte AppSKey']);
    expect(parse({ payload: up5 }).get('MIC Verification')?.[2]).toBe('Please fill 16-byte NwkSKey');
  });

  it('a 12-byte frame has no FOpts, FPort or payload and no decryption row', () => {
    const p = parse({ payload: '40DA1B0126000100 11223344', ...keys });
    expect(p.rows.map((r) => r[0])).toEqual(['MHDR', 'DevAddr', 'FCtrl', 'FCnt', 'FOpts', 'FPort', 'FRMPayload (Raw)', 'MIC (Packet)', 'MIC (Calculated)']);
    expect([p.get('FOpts')?.[1], p.get('FPort')?.[1], p.get('FRMPayload (Raw)')?.[1]]).toEqual(['-', '-', '-']);
  });

  it.each([
    ['uplink 02 FF 01: a known command, then an unknown CID taking the rest', '40 DA1B0126 03 0000 02FF01 11223344', '0x02 LinkCheckReq; 0xFF Unknown 01 (incomplete data)'],
    ['downlink 03 and two bytes: a cut LinkADRReq', '60 DA1B0126 03 0000 03 5102 11223344', '0x03 LinkADRReq 5102 (incomplete data)'],
    ['uplink 0E: a downlink-only command is unknown upwards', '40 DA1B0126 01 0000 0E 11223344', '0x0E Unknown (incomplete data)'],
  ])('FOpts of %s', (_, payload, text) => {
    expect(parse({ payload }).get('MAC Commands')?.[1]).toBe(text);
  });

  it.each([
    ['11 bytes', '40DA1B01260001001122', 'Data frame is too short (min 12 bytes)'],
    ['FOptsLen past the MIC', '40DA1B0126010000 11223344', 'Invalid FOpts length (out of range)'],
  ])('%s gives only the error row', (_, payload, error) => {
    expect(parse({ payload }).rows).toEqual([['Error', error, '']]);
  });
});

describe('input text and header', () => {
  it('blanks, colons, commas and dashes between the digits change nothing; case does not matter', () => {
    const plain = parse({ payload: '40DA1B0126000100AA11223344' }).rows;
    for (const payload of ['40 da:1b,01-26 0001\n00\tAA 11223344', '40-DA-1B-01-26-00-01-00-AA-11-22-33-44']) {
      expect(parse({ payload }).rows).toEqual(plain);
    }
  });

  it.each([
    ['', 'empty'],
    [' : - ', 'empty'],
    ['40D', 'invalidHex'],
    ['40DG', 'notHex'],
    ['0x40', 'notHex'],
    ['zzzz', 'notHex'],
    ['zzz', 'notHex'],
  ] as const)('%j gives no bytes: %s', (payload, error) => {
    expect(parseLorawanPacket({ payload })).toEqual({ ok: false, error });
  });

  it('Major 1 warns and still reads an Unconfirmed Data Up', () => {
    const p = parse({ payload: '41DA1B0126000100 11223344' });
    expect(p.type).toBe('Unconfirmed Data Up');
    expect(p.rows.slice(0, 3)).toEqual([
      ['MHDR', '0x41', 'MType=Unconfirmed Data Up, Major=1'],
      ['Warning', 'LoRaWAN Major=1 is not supported', ''],
      ['DevAddr', '26011BDA', 'Little-endian in PHY'],
    ]);
  });

  it('a rejoin request is read in structure only, its length checked by type', () => {
    const t0 = parse({ payload: 'C0 00 130000 0807060504030201 0500 AABBCCDD' });
    expect(t0.rows).toEqual([
      ['MHDR', '0xC0', 'MType=Rejoin Request, Major=0'],
      ['RejoinType', '0', ''],
      ['NetID', '000013', ''],
      ['DevEUI', '0102030405060708', 'Little-endian in PHY'],
      ['RJcount0', '5', ''],
      ['MIC (Packet)', 'AABBCCDD', 'LoRaWAN 1.1 Rejoin MIC requires the corresponding root key; only the packet value is shown'],
    ]);
    const t1 = parse({ payload: 'C0 01 0807060504030201 1122334455667788 0201 AABBCCDD' });
    expect(t1.get('JoinEUI')?.[1]).toBe('0102030405060708');
    expect(t1.get('RJcount1')?.[1]).toBe('258');
    expect(parse({ payload: 'C0' }).rows).toEqual([['Error', 'Invalid length for Rejoin Request type -; received 1 bytes', '']]);
    expect(parse({ payload: 'C003' + '00'.repeat(17) }).rows[0][1]).toBe('Invalid length for Rejoin Request type 3; received 19 bytes');
    expect(parse({ payload: 'C001' + '00'.repeat(17) }).rows[0][1]).toBe('Invalid length for Rejoin Request type 1; received 19 bytes');
  });

  it('a proprietary frame shows its payload', () => {
    expect(parse({ payload: 'E0 0102 03' }).rows).toEqual([
      ['MHDR', '0xE0', 'MType=Proprietary, Major=0'],
      ['Payload', '010203', ''],
    ]);
  });
});
