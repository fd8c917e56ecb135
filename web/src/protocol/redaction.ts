// Key material never reaches a log in clear. Log lines land in a daily file that
// is never deleted, so the payload of every frame that carries a key (a reply to a
// key read, a key write, or a batch holding either) is shown as a marker instead.
// Only the log text changes; the frames on the wire are untouched.
import { walkBatchReply } from './batch';
import { Command } from '../codec/commands';
import { bytesToHex, FRAME_OVERHEAD } from './frame';

/**
 * Commands whose payload is a secret: the LoRaWAN application key, the two session
 * keys, and the multicast record, which holds the multicast session keys.
 */
const SECRET_COMMANDS: readonly number[] = Object.freeze([
  Command.AppKey,
  Command.AppsKey,
  Command.NwsKey,
  Command.MulticastCfg,
]);

export function isSecretCommand(code: number): boolean {
  return SECRET_COMMANDS.includes(code & 0xff);
}

/** What a log shows in place of withheld bytes. */
function redactedMarker(count: number): string {
  return `<redacted ${count} bytes>`;
}

/** The payload of one item (a frame's data or a batch item's data) as a log shows it. */
export function payloadHex(code: number, data: ArrayLike<number>): string {
  return isSecretCommand(code) ? redactedMarker(data.length) : bytesToHex(data);
}

/**
 * True when a batch payload (length byte, items) holds a secret item, or cannot be
 * walked to its end, in which case nothing proves it holds none. Requests and
 * replies both walk: a read item is the read code and two bytes, a write item has
 * its reply's layout.
 */
function batchHoldsSecret(data: ArrayLike<number>): boolean {
  const walk = walkBatchReply(data);
  return walk.stoppedEarly || walk.items.some((item) => isSecretCommand(item.code));
}

/** True when the frame's data must not be logged in clear. */
function frameHoldsSecret(frame: ArrayLike<number>): boolean {
  if (frame.length < FRAME_OVERHEAD) return false;
  const cmd = frame[2] & 0xff;
  if (isSecretCommand(cmd)) return true;
  if (cmd !== Command.Batch) return false;
  const data: number[] = [];
  for (let i = 3; i < frame.length - 3; i++) data.push(frame[i]);
  return batchHoldsSecret(data);
}

/**
 * A whole frame as a log shows it. A frame holding a secret keeps its header,
 * command and footer; the marker stands for its data and the check byte, which is
 * computed from the data.
 */
export function frameHex(frame: ArrayLike<number>): string {
  if (!frameHoldsSecret(frame)) return bytesToHex(frame);
  const head = bytesToHex([frame[0], frame[1], frame[2]]);
  const tail = bytesToHex([frame[frame.length - 2], frame[frame.length - 1]]);
  return `${head} ${redactedMarker(frame.length - 5)} ${tail}`;
}
