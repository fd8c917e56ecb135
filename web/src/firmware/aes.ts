// AES-128 (FIPS-197) on single blocks and in ECB mode. The browser's WebCrypto
// offers no ECB, and the firmware transfer needs the inverse cipher on every
// packet, so the block cipher is written out here; tables are built once.
const SBOX = new Uint8Array(256);
const INV_SBOX = new Uint8Array(256);

function xtime(b: number): number {
  return ((b << 1) ^ (b & 0x80 ? 0x1b : 0)) & 0xff;
}

function mul(a: number, b: number): number {
  let r = 0;
  for (let i = 0; i < 8 && b; i++, b >>= 1, a = xtime(a)) if (b & 1) r ^= a;
  return r;
}

(() => {
  // The S-box from the multiplicative inverse in GF(2^8) and the affine map.
  let p = 1;
  let q = 1;
  do {
    p = p ^ xtime(p);
    q ^= q << 1;
    q ^= q << 2;
    q ^= q << 4;
    q &= 0xff;
    if (q & 0x80) q ^= 0x09;
    const x = q ^ ((q << 1) | (q >> 7)) ^ ((q << 2) | (q >> 6)) ^ ((q << 3) | (q >> 5)) ^ ((q << 4) | (q >> 4));
    SBOX[p] = (x ^ 0x63) & 0xff;
  } while (p !== 1);
  SBOX[0] = 0x63;
  for (let i = 0; i < 256; i++) INV_SBOX[SBOX[i]] = i;
})();

export const AES_KEY_ERROR = 'AES-128 key must be 16 bytes';

/** The 176-byte key schedule of a 16-byte key. */
export function expandKey(key: Uint8Array): Uint8Array {
  if (key.length !== 16) throw new Error(AES_KEY_ERROR);
  const w = new Uint8Array(176);
  w.set(key);
  let rcon = 1;
  for (let i = 16; i < 176; i += 4) {
    let t0 = w[i - 4];
    let t1 = w[i - 3];
    let t2 = w[i - 2];
    let t3 = w[i - 1];
    if (i % 16 === 0) {
      [t0, t1, t2, t3] = [SBOX[t1] ^ rcon, SBOX[t2], SBOX[t3], SBOX[t0]];
      rcon = xtime(rcon);
    }
    w[i] = w[i - 16] ^ t0;
    w[i + 1] = w[i - 15] ^ t1;
    w[i + 2] = w[i - 14] ^ t2;
    w[i + 3] = w[i - 13] ^ t3;
  }
  return w;
}

function addRoundKey(s: Uint8Array, w: Uint8Array, round: number): void {
  for (let i = 0; i < 16; i++) s[i] ^= w[round * 16 + i];
}

/** The forward cipher on one 16-byte block, in place. */
function encryptBlock(s: Uint8Array, w: Uint8Array): void {
  addRoundKey(s, w, 0);
  for (let round = 1; round <= 10; round++) {
    for (let i = 0; i < 16; i++) s[i] = SBOX[s[i]];
    // Shift rows (state in column order: byte r + 4c).
    let t = s[1];
    s[1] = s[5], s[5] = s[9], s[9] = s[13], s[13] = t;
    t = s[2], s[2] = s[10], s[10] = t, t = s[6], s[6] = s[14], s[14] = t;
    t = s[15], s[15] = s[11], s[11] = s[7], s[7] = s[3], s[3] = t;
    if (round < 10) {
      for (let c = 0; c < 16; c += 4) {
        const [a0, a1, a2, a3] = [s[c], s[c + 1], s[c + 2], s[c + 3]];
        const all = a0 ^ a1 ^ a2 ^ a3;
        s[c] ^= all ^ xtime(a0 ^ a1);
        s[c + 1] ^= all ^ xtime(a1 ^ a2);
        s[c + 2] ^= all ^ xtime(a2 ^ a3);
        s[c + 3] ^= all ^ xtime(a3 ^ a0);
      }
    }
    addRoundKey(s, w, round);
  }
}

/** The inverse cipher on one 16-byte block, in place. */
export function decryptBlock(s: Uint8Array, w: Uint8Array): void {
  addRoundKey(s, w, 10);
  for (let round = 9; round >= 0; round--) {
    let t = s[13];
    s[13] = s[9], s[9] = s[5], s[5] = s[1], s[1] = t;
    t = s[2], s[2] = s[10], s[10] = t, t = s[6], s[6] = s[14], s[14] = t;
    t = s[3], s[3] = s[7], s[7] = s[11], s[11] = s[15], s[15] = t;
    for (let i = 0; i < 16; i++) s[i] = INV_SBOX[s[i]];
    addRoundKey(s, w, round);
    if (round > 0) {
      for (let c = 0; c < 16; c += 4) {
        const [a0, a1, a2, a3] = [s[c], s[c + 1], s[c + 2], s[c + 3]];
        s[c] = mul(a0, 14) ^ mul(a1, 11) ^ mul(a2, 13) ^ mul(a3, 9);
        s[c + 1] = mul(a0, 9) ^ mul(a1, 14) ^ mul(a2, 11) ^ mul(a3, 13);
        s[c + 2] = mul(a0, 13) ^ mul(a1, 9) ^ mul(a2, 14) ^ mul(a3, 11);
        s[c + 3] = mul(a0, 11) ^ mul(a1, 13) ^ mul(a2, 9) ^ mul(a3, 14);
      }
    }
  }
}

function ecb(key: Uint8Array, bytes: Uint8Array, block: (s: Uint8Array, w: Uint8Array) => void): Uint8Array {
  const w = expandKey(key);
  const out = new Uint8Array(Math.ceil(bytes.length / 16) * 16);
  out.set(bytes);
  for (let i = 0; i < out.length; i += 16) block(out.subarray(i, i + 16), w);
  return out;
}

/** The inverse cipher in ECB mode over the bytes zero-padded to whole blocks. */
export function aesEcbDecrypt(key: Uint8Array, bytes: Uint8Array): Uint8Array {
  return ecb(key, bytes, decryptBlock);
}

/** The forward cipher in ECB mode over the bytes zero-padded to whole blocks. */
export function aesEcbEncrypt(key: Uint8Array, bytes: Uint8Array): Uint8Array {
  return ecb(key, bytes, encryptBlock);
}
