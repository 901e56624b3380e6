import type { Texts } from '../i18n';
import { formatKey } from '../library/music';
import type { KeyChange } from '../state/playing';

/** The options of a key picker after its first: each key as written ("F♯m"), named in words for
 * a screen reader ("F sharp minor"), which would read "F♯m" as a letter, a symbol's name and an m. */
export function KeyOptions({ keys, texts }: { keys: readonly string[]; texts: Texts }) {
  return (
    <>
      {keys.map((k) => (
        <option value={k} aria-label={texts.keyName(k)}>
          {formatKey(k)}
        </option>
      ))}
    </>
  );
}

/** A preview moved to the project's key, "Am → Cm, +3", named in words for a screen reader. */
export function KeyChangeMark({ shift, texts, class: className = 'key-change' }: { shift: KeyChange; texts: Texts; class?: string }) {
  const spoken = texts.keyChangeSpoken(shift.from, shift.to, shift.semitones);
  return (
    <span class={className} role="img" aria-label={spoken} title={spoken} data-semitones={shift.semitones}>
      {texts.keyChange(shift.from, shift.to, shift.semitones)}
    </span>
  );
}
