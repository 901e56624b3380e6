import { useEffect, useRef } from 'preact/hooks';
import type { Texts } from '../i18n';
import { CloseIcon } from './Icons';

/** Every key of the page, over the list; "?" or Esc closes it. */
export function ShortcutsHelp({ texts, onClose }: { texts: Texts; onClose: () => void }) {
  const closeRef = useRef<HTMLButtonElement>(null);
  useEffect(() => closeRef.current?.focus(), []);
  return (
    <div class="overlay" role="dialog" aria-modal="true" aria-labelledby="shortcuts-title" id="shortcuts-help">
      <div class="overlay-card">
        <div class="overlay-head">
          <h2 id="shortcuts-title">{texts.shortcutsTitle}</h2>
          <button type="button" class="icon-button" ref={closeRef} aria-label={texts.close} title={texts.close} onClick={onClose}>
            <CloseIcon size={14} />
          </button>
        </div>
        <ShortcutList texts={texts} />
      </div>
    </div>
  );
}

/** The keys and what they do (also on the About page). */
export function ShortcutList({ texts }: { texts: Texts }) {
  return (
    <dl class="shortcuts">
      {texts.shortcuts.map(([keys, what]) => (
        <div class="shortcut">
          <dt>
            <kbd>{keys}</kbd>
          </dt>
          <dd>{what}</dd>
        </div>
      ))}
    </dl>
  );
}
