// Reply conditions of single-command requests, and the acceptance of batch replies.
import { walkBatchReply } from './batch';
import { Command, dtu_round_command_lengths, getEffectiveCommand, is_dtu_round_command } from '../codec/commands';
import type { CommandData, ReplyMatcher } from './types';

export function buildReplyMatcher(items: readonly CommandData[]): ReplyMatcher | null {
  if (items.length !== 1) return null;
  const item = items[0];
  const cmd = getEffectiveCommand(item);
  const read = !item.is_set;
  const index = read ? (item.data[1] ?? 0) & 0xff : 0;
  if (is_dtu_round_command(cmd)) {
    const matcher: ReplyMatcher = { kind: 'dtu-round', cmd, length: dtu_round_command_lengths[cmd], read };
    if (read && (cmd === Command.DtuRoundTask || cmd === Command.DtuRoundField)) matcher.index = index & 0x7f;
    if (read && cmd === Command.DtuRoundResult) matcher.index = index;
    if (!read && (cmd === Command.DtuRoundTask || cmd === Command.DtuRoundField)) {
      matcher.payload = item.data.map((v) => v & 0xff);
    }
    return matcher;
  }
  if (!read) return null;
  if (cmd === Command.RtuRelayGeneral || cmd === Command.RtuAnalog || cmd === Command.RtuInput) {
    return { kind: 'rtu-single-index', cmd, index };
  }
  if (cmd === Command.RtuRelayLinkage) {
    return { kind: 'rtu-linkage', cmd, relayId: Math.floor(index / 4), ruleId: index % 4 };
  }
  return null;
}

/** Decisions that belong to the operations owning those matcher kinds. */
export interface MatcherHooks {
  /** The script link test has a final result for every enabled slot. */
  scriptLinkTestComplete?(data: readonly number[]): boolean;
  /** The reply decoded for a calibration step, or null when it is not that step's reply. */
  decodeSensorCalibrationReply?(operation: number, data: readonly number[]): unknown;
}

export function matchesReplyMatcher(
  matcher: ReplyMatcher | null | undefined,
  code: number,
  data: readonly number[],
  hooks: MatcherHooks = {},
): boolean {
  if (!matcher) return true;
  if (code !== matcher.cmd) return false;
  switch (matcher.kind) {
    case 'dtu-round': {
      if (data.length !== matcher.length) return false;
      if (matcher.index !== undefined && data[0] !== matcher.index) return false;
      if (matcher.payload !== undefined) {
        if (data.length < matcher.payload.length) return false;
        for (let i = 0; i < matcher.payload.length; i++) if (data[i] !== matcher.payload[i]) return false;
      }
      return true;
    }
    case 'lorawan-link-test':
      if (data[0] === 0) return data.length >= 5;
      if (data[0] === 1) return false;
      return data.length >= 4;
    case 'script-link-test':
      return data[0] === 1 && (hooks.scriptLinkTestComplete?.(data) ?? false);
    case 'sensor-calibration': {
      const decoded = hooks.decodeSensorCalibrationReply?.(matcher.operation, data);
      return decoded !== null && decoded !== undefined;
    }
    case 'rtu-single-index':
      if (matcher.cmd === Command.RtuRelayCtrl && (data.length !== 4 || (data[2] !== 0 && data[2] !== 1))) {
        return false;
      }
      return data[0] === matcher.index;
    case 'rtu-linkage':
      return data[0] === matcher.relayId && data[1] === matcher.ruleId;
  }
}

/**
 * Whether a batch reply answers the waiting request. A matcher accepts it at its
 * first matching item. Without a matcher the reply must name one of the expected
 * codes (as an item, or as the reference of a Reply item): otherwise a late batch
 * reply to an earlier request would complete the current one and every later
 * reply would drift onto the wrong request.
 */
export function matchesBatchReplyMatcher(
  matcher: ReplyMatcher | null | undefined,
  batchData: readonly number[],
  expected: readonly number[] | null,
  hooks: MatcherHooks = {},
): boolean {
  const walk = walkBatchReply(batchData);
  if (matcher) return walk.items.some((item) => matchesReplyMatcher(matcher, item.code, item.data, hooks));
  if (expected === null) return true;
  return batchNamesExpected(walk.items, expected);
}

export function batchNamesExpected(
  items: readonly { code: number; data: readonly number[] }[],
  expected: readonly number[],
): boolean {
  return items.some(
    (item) =>
      expected.includes(item.code) ||
      (item.code === Command.Reply && item.data.length > 0 && expected.includes(item.data[0])),
  );
}
