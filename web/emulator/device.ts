// A protocol-accurate device: parses request frames, answers reads from its model,
// applies writes, answers batches item by item, and sends unasked reports.
import { Code, isDtuRoundCode, REPLY_REFUSED, writeItemLength } from './codes';
import {
  CalibrationBehaviour,
  ChannelScanBehaviour,
  LifecycleBehaviour,
  LorawanTestBehaviour,
  OutputBehaviour,
  ScriptTestBehaviour,
  type BehaviourHost,
  type Reply,
} from './behaviours';
import { EmulatedDtuRound } from './dtuRound';
import { DeviceFaults } from './faults';
import { DeviceModel, profileFor, REPLY_UNSUPPORTED, type Bytes, type DeviceProfile } from './model';
import { frame as buildFrame, RequestReceiver } from './wire';

export type DeviceOutput = (bytes: Uint8Array) => void;

export class EmulatedDevice implements BehaviourHost {
  model: DeviceModel;
  readonly faults = new DeviceFaults();
  /** Every valid request frame received, in order. */
  readonly requests: Uint8Array[] = [];
  readonly lorawanTest = new LorawanTestBehaviour();
  readonly scriptTest = new ScriptTestBehaviour();
  readonly channelScan = new ChannelScanBehaviour();
  readonly lifecycle = new LifecycleBehaviour();
  readonly calibration = new CalibrationBehaviour();
  readonly outputs = new OutputBehaviour();
  /** The collection-plan executor of a DTU from protocol 7 on; null on other devices. */
  readonly dtuRound: EmulatedDtuRound | null;
  /** Restarts (0) and factory resets (1) received, in order. */
  readonly resets: number[] = [];
  private output: DeviceOutput = () => {};
  private readonly receiver = new RequestReceiver((frame) => this.handleFrame(frame));
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(profile: DeviceProfile | number | string = 1) {
    this.model = new DeviceModel(typeof profile === 'object' ? profile : profileFor(profile));
    this.dtuRound = this.model.profile.dtuRound ? new EmulatedDtuRound() : null;
  }

  /** The requests received as (command, data), for scenario checks. */
  received(): { cmd: number; data: number[] }[] {
    return this.requests.map((frame) => ({ cmd: frame[2], data: Array.from(frame.subarray(3, frame.length - 3)) }));
  }

  /** A transmit notice, as the device sends one after each LoRaWAN uplink. */
  notifyUplink(port: number, length: number, ack: boolean, nextHeartbeatMs: number): void {
    const next = nextHeartbeatMs >>> 0;
    this.report(Code.LorawanTxNotify, [port, length, ack ? 1 : 0, (next >>> 24) & 0xff, (next >> 16) & 0xff, (next >> 8) & 0xff, next & 0xff]);
  }

  /** Frames the device sends some time after a request (a test result, a scan report). */
  later(delayMs: number, replies: Reply[]): void {
    this.after(delayMs, () => this.emit(replies, 0));
  }

  now(replies: Reply[]): void {
    this.emit(replies, 0);
  }

  private after(delayMs: number, run: () => void): void {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      run();
    }, delayMs);
    this.timers.add(timer);
  }

  /** Power off: nothing more leaves the device. */
  stop(): void {
    this.channelScan.stop();
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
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

  /** A request whose check byte held (the receiver drops the others, as the device does). */
  private handleFrame(frame: Uint8Array): void {
    if (this.faults.takeDrop(frame[2])) return;
    this.requests.push(frame);
    const cmd = frame[2];
    const data = Array.from(frame.subarray(3, frame.length - 3));
    const replies = this.answer(cmd, data);
    if (this.faults.takeSilence() || this.faults.takeMute(cmd)) return;
    this.emit(replies, this.faults.replyDelayMs);
  }

  private emit(replies: Reply[], delayMs: number): void {
    const frames = replies.map((reply) => {
      const frame = buildFrame(reply.cmd, reply.data);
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
    if (cmd === Code.Batch) return [{ cmd: Code.Batch, data: this.answerBatch(data) }];
    if (cmd === Code.WakeOrGetConfig) {
      const target = data[0] ?? 0;
      if (target === 0) return [{ cmd: Code.Reply, data: [0] }];
      return this.answerRead(target, data[1] ?? 0);
    }
    const error = this.faults.takeError(cmd);
    if (error !== null) return [{ cmd: Code.Reply, data: [cmd, error] }];
    switch (cmd) {
      case Code.Reset:
        this.resetDevice(data[0] ?? 0);
        return [];
      case Code.Test:
        if (data[0] === 0) return this.lorawanTest.answer(this);
        if (this.dtuRound && this.dtuRound.committed.mode === 1) {
          return this.dtuRound.startTestRound((ms, run) => this.after(ms, run));
        }
        return this.scriptTest.answer(this);
      case Code.ChannelScan:
        return this.channelScan.answer(this, data);
      case Code.SensorCalibration:
        return this.calibration.answer(this, data);
      case Code.RtuRelayCtrl:
        if (!this.model.knows(cmd)) break;
        return this.outputs.write(this.model, data) ?? [];
      default:
        if (isDtuRoundCode(cmd) && this.dtuRound) return this.dtuRound.write(cmd, data);
    }
    return [{ cmd: Code.Reply, data: [cmd, this.applyWrite(cmd, data)] }];
  }

  /** The device restarts at once and never answers; a factory reset also forgets every setting. */
  private resetDevice(value: number): void {
    this.resets.push(value);
    this.channelScan.stop();
    if (value === 1) {
      this.model = new DeviceModel(profileFor(this.model.profile.name));
      this.lifecycle.stats.factoryResetCount += 1;
    } else {
      this.lifecycle.stats.softwareResetCount += 1;
    }
  }

  private answerRead(target: number, index: number): Reply[] {
    const error = this.faults.takeError(target);
    if (error !== null) return [{ cmd: Code.Reply, data: [target, error] }];
    if (target === Code.ChannelScan) return this.lifecycle.read(index === 1);
    if (target === Code.RtuRelayCtrl && this.model.knows(target)) return this.outputs.read(this.model, index);
    if (isDtuRoundCode(target) && this.dtuRound) {
      return this.dtuRound.read(target, index) ?? [{ cmd: Code.Reply, data: [target, REPLY_REFUSED] }];
    }
    const values = this.model.read(target, index);
    if (!values) return [{ cmd: Code.Reply, data: [target, REPLY_UNSUPPORTED] }];
    if (target === Code.ItermHeart) values[0].splice(7, 4, ...this.openSlotMask());
    return values.map((value) => ({ cmd: target, data: value }));
  }

  /** Bit n set for each open script slot n, big-endian, as the heartbeat record carries it. */
  private openSlotMask(): Bytes {
    let mask = 0;
    for (let slot = 0; slot < (this.model.profile.scriptSlots ?? 0); slot++) {
      if (this.model.get(Code.ItermSwitch, slot)?.[1] === 1) mask += 2 ** slot;
    }
    return [(mask >>> 24) & 0xff, (mask >>> 16) & 0xff, (mask >>> 8) & 0xff, mask & 0xff];
  }

  private applyWrite(cmd: number, value: Bytes, index?: number): number {
    const error = this.faults.takeError(cmd);
    if (error !== null) return error;
    return this.model.write(cmd, value, index) ? 0 : REPLY_UNSUPPORTED;
  }

  private answerBatch(data: Bytes): Bytes {
    const total = data[0] ?? 0;
    const end = Math.min(data.length, 1 + total);
    const items: Bytes = [];
    // Per-quantity writes carry no index: the n-th one in a batch is quantity n.
    const quantityWrites = new Map<number, number>();
    let pos = 1;
    while (pos < end) {
      const code = data[pos++];
      if (code === Code.WakeOrGetConfig) {
        const target = data[pos] ?? 0;
        const index = data[pos + 1] ?? 0;
        pos += 2;
        for (const reply of this.answerRead(target, index)) items.push(reply.cmd, ...reply.data);
        continue;
      }
      const length = writeItemLength(code, data.slice(pos, end));
      const value = data.slice(pos, pos + length);
      pos += length;
      let index: number | undefined;
      if (this.model.profile.perQuantity.includes(code)) {
        index = quantityWrites.get(code) ?? 0;
        quantityWrites.set(code, index + 1);
      }
      items.push(Code.Reply, code, this.applyWrite(code, value, index));
    }
    return [items.length & 0xff, ...items];
  }
}
