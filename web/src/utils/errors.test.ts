import { describe, expect, it } from 'vitest';
import { errorText, isTaskCanceledError, TASK_CANCELED_TEXT } from './errors';

const circular: Record<string, unknown> = {};
circular.self = circular;

describe('errorText', () => {
  it.each([
    ['text', undefined, 'text'],
    [new Error('boom'), undefined, 'boom'],
    [{ message: 'from the wire' }, undefined, 'from the wire'],
    [{ code: 3 }, undefined, '{"code":3}'],
    [{ code: 3 }, '', '{"code":3}'],
    [{ code: 3 }, 'fallback', 'fallback'],
    [{ message: 7 }, undefined, '{"message":7}'],
    [new Error(''), undefined, ''],
    [new Error(''), 'fallback', 'fallback'],
    ['', 'fallback', 'fallback'],
    [undefined, undefined, 'undefined'],
    [null, undefined, 'null'],
    [circular, undefined, '[object Object]'],
    [circular, 'fallback', 'fallback'],
  ])('of %j with fallback %j is %j', (error, fallback, expected) => {
    expect(errorText(error, fallback)).toBe(expected);
  });
});

describe('isTaskCanceledError', () => {
  it.each([
    [new Error(TASK_CANCELED_TEXT), true],
    [TASK_CANCELED_TEXT, true],
    // A cancel that crossed the wire from the desktop keeps only its message.
    [{ message: TASK_CANCELED_TEXT }, true],
    // Cancels that are not the user's: the engine dropping queued work, a peer, a device.
    [new Error('protocol operation cancelled'), false],
    [new Error('Operation CANCELED by user'), false],
    [new Error(`${TASK_CANCELED_TEXT} (late)`), false],
    ['cancel', false],
    [new Error('Device not connected'), false],
    [undefined, false],
  ])('%j is %s', (error, expected) => {
    expect(isTaskCanceledError(error)).toBe(expected);
  });
});
