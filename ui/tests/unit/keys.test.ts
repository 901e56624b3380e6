import { describe, expect, test } from 'vitest';
import { keyAction, type KeyTarget } from '../../src/keys';

describe('keyAction', () => {
  test.each<[string, KeyTarget, string, number?]>([
    ['ArrowDown', 'page', 'move', 1],
    ['ArrowUp', 'page', 'move', -1],
    ['PageDown', 'page', 'move', 8],
    ['PageUp', 'page', 'move', -8],
    ['Home', 'page', 'first'],
    ['End', 'page', 'last'],
    [' ', 'page', 'togglePlay'],
    ['Enter', 'page', 'activate'],
    ['ArrowRight', 'page', 'activate'],
    ['ArrowLeft', 'page', 'back'],
    ['Escape', 'page', 'back'],
    ['Backspace', 'page', 'back'],
    ['/', 'page', 'focusSearch'],
    ['f', 'page', 'toggleFavourite'],
    ['s', 'page', 'similar'],
    ['S', 'page', 'similar'],
    ['x', 'page', 'none'],
    // In the search field keys are text, except these.
    ['Escape', 'text', 'leaveSearch'],
    ['ArrowDown', 'text', 'move', 1],
    ['ArrowUp', 'text', 'move', -1],
    ['Enter', 'text', 'activate'],
    [' ', 'text', 'none'],
    ['/', 'text', 'none'],
    ['f', 'text', 'none'],
    ['s', 'text', 'none'],
    ['Backspace', 'text', 'none'],
    // A focused button keeps Space and Enter; the arrows still walk the list.
    [' ', 'button', 'none'],
    ['Enter', 'button', 'none'],
    ['s', 'button', 'none'],
    ['ArrowDown', 'button', 'move', 1],
    ['/', 'button', 'focusSearch'],
    // Selects and sliders keep their own keys.
    ['ArrowDown', 'control', 'none'],
    [' ', 'control', 'none'],
    ['Escape', 'control', 'leaveSearch'],
  ])('%j on %s is %s', (key, target, type, delta) => {
    const action = keyAction({ key }, target, 8);
    expect(action.type).toBe(type);
    if (delta !== undefined) expect(action).toEqual({ type: 'move', delta });
  });

  test.each<[KeyTarget, string]>([
    ['page', 'stop'],
    ['button', 'stop'],
    ['text', 'leaveSearch'],
    ['control', 'leaveSearch'],
  ])('Escape on %s while a preview plays is %s', (target, type) => {
    expect(keyAction({ key: 'Escape' }, target, 8, true).type).toBe(type);
  });

  test.each(['ctrlKey', 'metaKey', 'altKey'])('keys with %s belong to the host', (modifier) => {
    expect(keyAction({ key: 'ArrowDown', [modifier]: true }, 'page').type).toBe('none');
  });
});
