/**
 * What a key press means to the browser. Pure: the page passes the key and where the focus is,
 * and carries out the action it gets back.
 */

export type KeyAction =
  /** `extend`: Shift is held, the rows passed over are picked too. */
  | { type: 'move'; delta: number; extend?: boolean }
  | { type: 'first' }
  | { type: 'last' }
  | { type: 'togglePlay' }
  | { type: 'activate' }
  | { type: 'back' }
  | { type: 'focusSearch' }
  | { type: 'leaveSearch' }
  | { type: 'toggleFavourite' }
  | { type: 'stop' }
  | { type: 'help' }
  | { type: 'jumpToPlaying' }
  /** The clips that sound like the selected one. */
  | { type: 'similar' }
  | { type: 'none' };

export interface KeyInput {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

/** Where the key press happened. */
export type KeyTarget =
  | 'page' // the list or the page itself
  | 'text' // a text field (the search box)
  | 'button' // a button: Space and Enter press it
  | 'control'; // a select or slider: it keeps its own keys

const NONE: KeyAction = { type: 'none' };

/**
 * @param pageSize how many rows Page Up / Page Down move
 * @param playing whether a preview plays: then Esc outside a field stops it instead of going back
 */
export function keyAction(input: KeyInput, target: KeyTarget, pageSize = 10, playing = false): KeyAction {
  // Shortcuts with modifiers belong to the host and the web view.
  if (input.ctrlKey || input.metaKey || input.altKey) return NONE;
  const key = input.key;

  if (target === 'text') {
    switch (key) {
      case 'Escape':
        return { type: 'leaveSearch' };
      case 'ArrowDown':
        return { type: 'move', delta: 1 };
      case 'ArrowUp':
        return { type: 'move', delta: -1 };
      case 'Enter':
        return { type: 'activate' };
      default:
        return NONE;
    }
  }

  if (target === 'control') return key === 'Escape' ? { type: 'leaveSearch' } : NONE;

  const extend = input.shiftKey === true;
  switch (key) {
    case 'ArrowDown':
      return extend ? { type: 'move', delta: 1, extend } : { type: 'move', delta: 1 };
    case 'ArrowUp':
      return extend ? { type: 'move', delta: -1, extend } : { type: 'move', delta: -1 };
    case 'PageDown':
      return { type: 'move', delta: pageSize };
    case 'PageUp':
      return { type: 'move', delta: -pageSize };
    case 'Home':
      return { type: 'first' };
    case 'End':
      return { type: 'last' };
    case '/':
      return { type: 'focusSearch' };
    case 'Escape':
      return playing ? { type: 'stop' } : { type: 'back' };
    case 'ArrowLeft':
    case 'Backspace':
      return { type: 'back' };
  }
  if (target === 'button') return NONE;
  switch (key) {
    case ' ':
    case 'Spacebar':
      return { type: 'togglePlay' };
    case 'Enter':
    case 'ArrowRight':
      return { type: 'activate' };
    case 'f':
    case 'F':
      return { type: 'toggleFavourite' };
    case '?':
      return { type: 'help' };
    case 'p':
    case 'P':
      return { type: 'jumpToPlaying' };
    case 's':
    case 'S':
      return { type: 'similar' };
    default:
      return NONE;
  }
}

/** Classifies the element that has the focus. */
export function keyTargetOf(el: Element | null): KeyTarget {
  if (!el) return 'page';
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || (el as HTMLElement).isContentEditable) return 'text';
  if (tag === 'INPUT') {
    const type = (el as HTMLInputElement).type;
    if (type === 'range' || type === 'checkbox' || type === 'radio' || type === 'number') return 'control';
    return 'text';
  }
  if (tag === 'SELECT') return 'control';
  if (tag === 'BUTTON' || tag === 'A' || el.getAttribute('role') === 'switch') return 'button';
  return 'page';
}
