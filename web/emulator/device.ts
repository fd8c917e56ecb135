// A protocol-accurate device: parses request frames, answers reads from its model,
// applies writes, answers batches item by item, and sends unasked reports.
import { Command, getCommandFixedReplyDataLength } from '../src/protocol/commands';
import { build_frame, isValidFrameAt } from '../src/protocol/frame';
import { FrameReceiver } from '../src/protocol/frameReceiver';
import { DeviceFaults } from './faults';
import { DeviceModel, profileFor, REPLY_UNSUPPORTED, type Bytes, type DeviceProfile } from './model';

export type DeviceOutput = (bytes: Uint8Array) => void;

interface Reply {
  cmd: number;
  data: Bytes;
}

export class EmulatedDevice {
  readonly model: DeviceModel;
  readonly faults = new DeviceFaults();
  /** Every valid request frame received, in order. */
  readonly requests: Uint8Array[] = [];
  private output: DeviceOutput = () => {};
  private readonly receiver = new FrameReceiver((frame) => this.handleFrame(frame));

  constructor(profile: DeviceProfile | number | string = 1) {
    this.model = new DeviceModel(typeof profile === 'object' ? profile : profileFor(profile));
  }

  /** Where the device's bytes go (a link). */
  connect(output: DeviceOutput): void {
    this.output = output;
  }

  /** Bytes from the link, in chunks of any size. */
  receive(chunk: ArrayLike<number>): void {
    this.receiver.push(chunk);
  }

  /** An unasked frame, such as a data push or a sensor value. */
  report(cmd: number, data: Bytes): void {
    this.emit([{ cmd, data }], 0);
  }

  private handleFrame(frame: Uint8Array): void {
    // A real device drops a frame whose check fails and waits for the retry.
    if (!isValidFrameAt(frame, 0, frame.length)) return;
    this.requests.push(frame);
    const cmd = frame[2];
    const data = Array.from(frame.subarray(3, frame.length - 3));
    const replies = this.answer(cmd, data);
    if (this.faults.takeSilence()) return;
    this.emit(replies, this.faults.replyDelayMs);
  }

  private emit(replies: Reply[], delayMs: number): void {
    const frames = replies.map((reply) => {
      const frame = build_frame(reply.cmd, reply.data);
      if (this.faults.takeCorruption()) frame[frame.length - 3] ^= 0x5a;
      return frame;
    });
    const send = () => {
      for (const frame of frames) this.output(frame);
    };
    if (delayMs > 0) setTimeout(send, delayMs);
    else queueMicrotask(send);
  }

  answer(cmd: number, data: Bytes): Reply[] {
    if (cmd === Command.Batch) return [{ cmd: Command.Batch, data: this.answerBatch(data) }];
    if (cmd === Command.WakeOrGetConfig) {
      const target = data[0] ?? 0;
      if (target === 0) return [{ cmd: Command.Reply, data: [0] }];
      return this.answerRead(target, data[1] ?? 0);
    }
    if (cmd === Command.Reset) return [{ cmd: Command.Reply, data: [Command.Reset, 0] }];
    return [{ cmd: Command.Reply, data: [cmd, this.applyWrite(cmd, data)] }];
  }

  private answerRead(target: number, index: number): Reply[] {
    const error = this.faults.takeError(target);
    if (error !== null) return [{ cmd: Command.Reply, data: [target, error] }];
    const values = this.model.read(target, index);
    if (!values) return [{ cmd: Command.Reply, data: [target, REPLY_UNSUPPORTED] }];
    return values.map((value) => ({ cmd: target, data: value }));
  }

  private applyWrite(cmd: number, value: Bytes): number {
    const error = this.faults.takeError(cmd);
    if (error !== null) return error;
    return this.model.write(cmd, value) ? 0 : REPLY_UNSUPPORTED;
  }

  private answerBatch(data: Bytes): Bytes {
    const total = data[0] ?? 0;
    const end = Math.min(data.length, 1 + total);
    const items: Bytes = [];
    let pos = 1;
    while (pos < end) {
      const code = data[pos++];
      if (code === Command.WakeOrGetConfig) {
        const target = data[pos] ?? 0;
        const index = data[pos + 1] ?? 0;
        pos += 2;
        for (const reply of this.answerRead(target, index)) items.push(reply.cmd, ...reply.data);
        continue;
      }
      const length = code === Command.ItermScript ? (data[pos] ?? 0) + 1 : getCommandFixedReplyDataLength(code);
      const value = data.slice(pos, pos + length);
      pos += length;
      items.push(Command.Reply, code, this.applyWrite(code, value));
    }
    return [items.length & 0xff, ...items];
  }
}
