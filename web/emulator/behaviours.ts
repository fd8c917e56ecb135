// What the emulated device does beyond storing values: link tests, the band scan,
// lifecycle counters, restarts, probe calibration and output switching. Every
// answer that takes the device time leaves on a timer, so tests drive it with
// fake timers the way a real device would be waited for.
import { Code, REPLY_BUSY, REPLY_REFUSED, REPLY_UNSUPPORTED } from './codes';
import type { Bytes, DeviceModel } from './model';

export interface Reply {
  cmd: number;
  data: Bytes;
}

/** How the behaviours hand frames back to the device: now (with the request's answer) or later. */
export interface BehaviourHost {
  readonly model: DeviceModel;
  later(delayMs: number, replies: Reply[]): void;
  /** Frames the device sends on its own right now, queued behind whatever it has already sent. */
  now(replies: Reply[]): void;
}

const u16le = (v: number): Bytes => [v & 0xff, (v >> 8) & 0xff];

export class LorawanTestBehaviour {
  /** Time the device needs to send its test uplink and hear the network's answer. */
  answerDelayMs = 1500;
  rssi = -60;
  snr = -10;
  sf = 12;
  /** Answer this many next tests with the busy code. */
  busyTimes = 0;
  /** Acknowledge with Reply [06, 00] before the result. */
  acknowledgeFirst = false;
  /** Use the older result form without the leading 00. */
  olderForm = false;
  /** No network answer: the device never reports a result. */
  noNetwork = false;

  answer(host: BehaviourHost): Reply[] {
    if (this.busyTimes > 0) {
      this.busyTimes -= 1;
      return [{ cmd: Code.Reply, data: [Code.Test, REPLY_BUSY] }];
    }
    const now: Reply[] = this.acknowledgeFirst ? [{ cmd: Code.Reply, data: [Code.Test, 0] }] : [];
    if (!this.noNetwork) {
      const values = [...u16le(this.rssi & 0xffff), this.snr & 0xff, this.sf];
      host.later(this.answerDelayMs, [{ cmd: Code.Test, data: this.olderForm ? values : [0, ...values] }]);
    }
    return now;
  }
}

export class ScriptTestBehaviour {
  /** Per enabled slot, the bytes its serial peer answers with; a slot missing here answers "OK". */
  readonly responses = new Map<number, Bytes>();
  /** Time per slot: send, wait for the peer, report. */
  slotMs = 400;
  busyTimes = 0;

  /** The slots a real DTU would run: open, on a serial port, within its slot count, slot 0 excluded. */
  enabledSlots(model: DeviceModel): number[] {
    const count = model.profile.scriptSlots ?? 0;
    const slots: number[] = [];
    for (let slot = 1; slot < count; slot += 1) {
      const open = model.get(Code.ItermSwitch, slot)?.[1] === 1;
      const port = model.get(Code.ItermPort, slot)?.[1] ?? 0;
      if (open && port !== 2) slots.push(slot);
    }
    return slots;
  }

  answer(host: BehaviourHost): Reply[] {
    if (this.busyTimes > 0) {
      this.busyTimes -= 1;
      return [{ cmd: Code.Reply, data: [Code.Test, REPLY_BUSY] }];
    }
    const { model } = host;
    this.enabledSlots(model).forEach((slot, i) => {
      const port = model.get(Code.ItermPort, slot)?.[1] ?? 0;
      const payload = (model.get(Code.ItermScript, slot) ?? []).slice(2);
      const response = this.responses.get(slot) ?? [0x4f, 0x4b];
      host.later(this.slotMs * (i + 1), [
        { cmd: Code.Test, data: [1, slot, port, 0, ...payload] },
        { cmd: Code.Test, data: [1, slot, port, 1, ...response] },
      ]);
    });
    return [];
  }
}

export class ChannelScanBehaviour {
  /** Answer this many next starts with an error report of this code. */
  refuseTimes = 0;
  refuseCode = REPLY_BUSY;
  /** Time per (channel, SF) measurement. */
  stepMs = 100;
  running = false;
  round = 0;
  private range = { channelStart: 0, channelEnd: 7, sfStart: 7, sfEnd: 12 };
  private timer: ReturnType<typeof setTimeout> | null = null;

  answer(host: BehaviourHost, data: Bytes): Reply[] {
    const op = data[0];
    if (op === 1) {
      if (this.refuseTimes > 0) {
        this.refuseTimes -= 1;
        return [{ cmd: Code.ChannelScan, data: [3, this.refuseCode] }];
      }
      this.stop();
      this.range = { channelStart: data[1] ?? 0, channelEnd: data[2] ?? 7, sfStart: data[3] ?? 7, sfEnd: data[4] ?? 12 };
      this.running = true;
      this.measure(host, this.range.channelStart, this.range.sfStart);
      return [this.status()];
    }
    if (op === 2) {
      this.stop();
      return [this.status()];
    }
    if (op === 3) return [this.status()];
    return [{ cmd: Code.Reply, data: [Code.ChannelScan, REPLY_UNSUPPORTED] }];
  }

  stop(): void {
    this.running = false;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private status(): Reply {
    const r = this.range;
    return { cmd: Code.ChannelScan, data: [0, this.running ? 1 : 0, r.channelStart, r.sfStart, ...u16le(this.round)] };
  }

  /** One measurement per step, a round-done report after the last pair, then the next round. */
  private measure(host: BehaviourHost, channel: number, sf: number): void {
    this.timer = setTimeout(() => {
      this.timer = null;
      if (!this.running) return;
      const r = this.range;
      const rssi = -(60 + ((channel * 7 + sf * 3 + this.round) % 50));
      const replies: Reply[] = [{ cmd: Code.ChannelScan, data: [1, ...u16le(this.round), channel, sf, 0, 0, rssi & 0xff] }];
      let nextChannel = channel;
      let nextSf = sf + 1;
      if (nextSf > r.sfEnd) {
        nextSf = r.sfStart;
        nextChannel += 1;
      }
      if (nextChannel > r.channelEnd) {
        replies.push({ cmd: Code.ChannelScan, data: [2, ...u16le(this.round), r.channelStart, r.channelEnd, r.sfStart, r.sfEnd] });
        this.round = (this.round + 1) & 0xffff;
        nextChannel = r.channelStart;
      }
      // Sent from the measurement itself: a report measured before a stop request
      // must leave ahead of that request's answer, as on the device's one UART.
      host.now(replies);
      this.measure(host, nextChannel, nextSf);
    }, this.stepMs);
  }
}

/** The lifecycle counters the device keeps across resets. */
export interface LifecycleCounters {
  txCount: number;
  txTimeoutCount: number;
  rxCount: number;
  joinAttemptCount: number;
  joinSuccessCount: number;
  activeTimeS: number;
  lowPowerTimeS: number;
  hardwareResetCount: number;
  softwareResetCount: number;
  watchdogResetCount: number;
  factoryResetCount: number;
  clearCount: number;
  reserved: number;
}

/** The 40-byte counter record, field by field: big-endian, no gaps. */
export const LIFECYCLE_RECORD: readonly (readonly [keyof LifecycleCounters, 2 | 4])[] = [
  ['txCount', 4],
  ['txTimeoutCount', 4],
  ['rxCount', 4],
  ['joinAttemptCount', 4],
  ['joinSuccessCount', 4],
  ['activeTimeS', 4],
  ['lowPowerTimeS', 4],
  ['hardwareResetCount', 2],
  ['softwareResetCount', 2],
  ['watchdogResetCount', 2],
  ['factoryResetCount', 2],
  ['clearCount', 2],
  ['reserved', 2],
];

export function lifecycleRecord(counters: LifecycleCounters): Bytes {
  const bytes: Bytes = [];
  for (const [field, width] of LIFECYCLE_RECORD) {
    const value = counters[field];
    for (let shift = (width - 1) * 8; shift >= 0; shift -= 8) bytes.push(Math.floor(value / 2 ** shift) & 0xff);
  }
  return bytes;
}

const clearedCounters = (): LifecycleCounters => ({
  txCount: 0,
  txTimeoutCount: 0,
  rxCount: 0,
  joinAttemptCount: 0,
  joinSuccessCount: 0,
  activeTimeS: 0,
  lowPowerTimeS: 0,
  hardwareResetCount: 0,
  softwareResetCount: 0,
  watchdogResetCount: 0,
  factoryResetCount: 0,
  clearCount: 0,
  reserved: 0,
});

export class LifecycleBehaviour {
  stats: LifecycleCounters = {
    ...clearedCounters(),
    txCount: 1520,
    txTimeoutCount: 3,
    rxCount: 88,
    joinAttemptCount: 4,
    joinSuccessCount: 2,
    activeTimeS: 7200,
    lowPowerTimeS: 86400,
    hardwareResetCount: 3,
  };

  /** A read of the counters; with `clear` the device clears them first and answers the cleared record. */
  read(clear: boolean): Reply[] {
    if (clear) this.stats = { ...clearedCounters(), clearCount: this.stats.clearCount + 1 };
    return [{ cmd: Code.ChannelScan, data: lifecycleRecord(this.stats) }];
  }
}

export class CalibrationBehaviour {
  /** Time the probe needs to settle before the device answers. */
  answerDelayMs = 3000;
  result: 0 | 1 = 1;
  acknowledgeFirst = false;
  noAnswer = false;
  /** Every request received, as [operation, value]. */
  readonly requests: [number, number][] = [];

  answer(host: BehaviourHost, data: Bytes): Reply[] {
    if (host.model.devType !== 49 || data.length !== 6 || data[0] !== 49) {
      return [{ cmd: Code.Reply, data: [Code.SensorCalibration, REPLY_UNSUPPORTED] }];
    }
    const view = new DataView(Uint8Array.from(data.slice(2, 6)).buffer);
    this.requests.push([data[1], view.getFloat32(0, false)]);
    const now: Reply[] = this.acknowledgeFirst ? [{ cmd: Code.Reply, data: [Code.SensorCalibration, 0] }] : [];
    if (!this.noAnswer) {
      host.later(this.answerDelayMs, [{ cmd: Code.SensorCalibration, data: [49, data[1], 0, 0, 0, this.result] }]);
    }
    return now;
  }
}

export type OutputReplyMode = 'report' | 'ack' | 'silent';

export class OutputBehaviour {
  /** How a write is answered: with the new state, with a bare Reply, or not at all. */
  replyMode: OutputReplyMode = 'report';
  /** The state the device reports differs from what it was asked to do (a stuck relay). */
  stuck = false;

  private channels(model: DeviceModel): number[] {
    if (model.devType === 54) return [0, 1, 2, 3, 4, 5];
    if (model.devType === 19 || model.devType === 25) return [0, 1];
    return [0, 1, 2, 3];
  }

  private state(model: DeviceModel, channel: number): number {
    return model.get(Code.RtuRelayCtrl, channel)?.[2] ?? 0;
  }

  read(model: DeviceModel, channel: number): Reply[] {
    if (!this.channels(model).includes(channel)) return [{ cmd: Code.Reply, data: [Code.RtuRelayCtrl, REPLY_REFUSED] }];
    return [{ cmd: Code.RtuRelayCtrl, data: [channel, 0, this.state(model, channel), 0] }];
  }

  write(model: DeviceModel, data: Bytes): Reply[] | null {
    const [channel, action] = data;
    if (!this.channels(model).includes(channel) || action > 5) return [{ cmd: Code.Reply, data: [Code.RtuRelayCtrl, REPLY_REFUSED] }];
    const before = this.state(model, channel);
    let after = [0, 1, before ? 0 : 1, 1, 0, before ? 0 : 1][action];
    if (this.stuck) after = before;
    model.set(Code.RtuRelayCtrl, channel, [channel, 0, after, 0]);
    const status = model.devType === 54 ? model.get(Code.DataPush, 0) : undefined;
    // The alarm's next status payload shows the switched channel as well.
    if (status?.length === 15) model.set(Code.DataPush, 0, status.map((b, i) => (i === 3 + 2 * channel ? after : b)));
    if (this.replyMode === 'silent') return null;
    if (this.replyMode === 'ack') return [{ cmd: Code.Reply, data: [Code.RtuRelayCtrl, 0] }];
    return [{ cmd: Code.RtuRelayCtrl, data: [channel, 0, after, 0] }];
  }
}
