import { describe, expect, it } from 'vitest';
import { build_frame, bytesToHex } from './frame';
import { BUFFER_MAX_SIZE, FrameReceiver } from './frameReceiver';
import { hexBytes } from '../../tests/support/protocol/hex';

function collect() {
  const frames: string[] = [];
  let overflows = 0;
  const receiver = new FrameReceiver(
    (f) => frames.push(bytesToHex(f)),
    () => (overflows += 1),
  );
  return { receiver, frames, overflows: () => overflows };
}

const A = 'CE DE 01 17 00 16 EC ED';
const B = 'CE DE 02 11 00 13 EC ED';
// DevEui whose data hold the footer pair.
const EUI_WITH_FOOTER = bytesToHex(build_frame(0x11, [0x01, 0xec, 0xed, 0x04, 0x05, 0x06, 0x0a, 0x0b]));

describe('FrameReceiver', () => {
  it('yields two frames of one chunk in order', () => {
    const { receiver, frames } = collect();
    receiver.push(hexBytes(`${A} ${B}`));
    expect(frames).toEqual([A, B]);
  });

  it.each([
    ['three chunks', [3, 4]],
    ['header split CE | DE', [1]],
    ['every byte', [1, 2, 3, 4, 5, 6, 7]],
  ])('joins a frame cut into %s', (_name, cuts) => {
    const { receiver, frames } = collect();
    const bytes = hexBytes(A);
    let last = 0;
    for (const cut of [...cuts, bytes.length]) {
      receiver.push(bytes.slice(last, cut));
      if (cut < bytes.length) expect(frames).toEqual([]);
      last = cut;
    }
    expect(frames).toEqual([A]);
  });

  it('drops noise before a header and keeps a trailing CE', () => {
    const { receiver, frames } = collect();
    receiver.push(hexBytes('00 11 EC ED 22 CE'));
    expect(receiver.receive_buffer_len).toBe(1);
    receiver.push(hexBytes('DE 01 17 00 16 EC ED 33'));
    expect(frames).toEqual([A]);
    expect(receiver.receive_buffer_len).toBe(0);
  });

  it('cuts a DTU-round frame by its length even with EC ED in its data', () => {
    const { receiver, frames } = collect();
    const task = build_frame(0x3a, [0x01, 0xec, 0xed, 0x01, 0x03, 0x00, 0x00, 0x10, 0x00, 0x02, 0x03, 0xe8]);
    receiver.push(task);
    expect(frames).toEqual([bytesToHex(task)]);
  });

  it('drops a false DTU-round header and finds the frame behind it in the same pass', () => {
    const { receiver, frames } = collect();
    receiver.push(hexBytes(`CE DE 3A 01 02 03 04 05 06 ${A} ${B}`));
    expect(frames).toEqual([A, B]);
  });

  it('waits for the rest of a DTU-round frame', () => {
    const { receiver, frames } = collect();
    const result = build_frame(0x3c, new Array(26).fill(0xec));
    receiver.push(result.slice(0, 20));
    expect(frames).toEqual([]);
    receiver.push(result.slice(20));
    expect(frames).toEqual([bytesToHex(result)]);
  });

  it('empties a full buffer that holds no frame and goes on storing', () => {
    const { receiver, frames, overflows } = collect();
    const junk = new Array(BUFFER_MAX_SIZE).fill(0x11);
    junk[0] = 0xce;
    junk[1] = 0xde;
    receiver.push(junk);
    expect(overflows()).toBe(0);
    receiver.push(hexBytes(A));
    expect(overflows()).toBe(1);
    expect(frames).toEqual([A]);
  });

  describe('footer bytes inside data', () => {
    it.each([
      ['in one chunk', [] as number[]],
      ['cut right after the inner footer', [5]],
      ['cut byte by byte', Array.from({ length: 13 }, (_, i) => i + 1)],
    ])('extends the frame past a footer that fails the check, %s', (_name, cuts) => {
      const { receiver, frames } = collect();
      const bytes = hexBytes(EUI_WITH_FOOTER);
      let last = 0;
      for (const cut of [...cuts, bytes.length]) {
        receiver.push(bytes.slice(last, cut));
        last = cut;
      }
      expect(frames).toEqual([EUI_WITH_FOOTER]);
    });

    it('reports a corrupt frame once a good frame follows it', () => {
      const { receiver, frames } = collect();
      receiver.push(hexBytes('CE DE 01 17 00 99 EC ED'));
      expect(frames).toEqual([]);
      receiver.push(hexBytes(B));
      expect(frames).toEqual(['CE DE 01 17 00 99 EC ED', B]);
    });

    it('gives up a truncated frame whose header swallowed a good frame', () => {
      const { receiver, frames } = collect();
      receiver.push(hexBytes(`CE DE 07 19 07 ${A}`));
      expect(frames).toEqual([A]);
    });

    it('prefers the good frame that follows a corrupt one over a chance extension', () => {
      const { receiver, frames } = collect();
      // Read from the first header, the bytes up to B's footer would pass the check too.
      receiver.push(hexBytes(`CE DE 30 21 EC ED ${B}`));
      expect(frames).toEqual(['CE DE 30 21 EC ED', B]);
    });
  });
});
