/**
 * Text as the search compares it. Every search text and every query is folded the same way, and
 * a few words are told apart by shape: those that name a key ("am", "f#", "bbm"), which a search
 * matches as whole words only.
 */

const NON_ASCII = /[^\x00-\x7f]/;
const COMBINING_MARKS = /[\u0300-\u036f]/g;

/** Lower case, "_" as a space, accents removed ("Chöre_Am" gives "chore am"), "♯" and "♭" as
 * "#" and "b" (a key typed either way finds the same clips, and search texts stay one byte per
 * character, which engines search faster). */
export function fold(text: string): string {
  let t = text.toLowerCase().replaceAll('_', ' ');
  if (NON_ASCII.test(t))
    t = t
      .normalize('NFD')
      .replace(COMBINING_MARKS, '')
      .replace(/\u00df/g, 'ss')
      .replace(/\u266f/g, '#')
      .replace(/\u266d/g, 'b');
  return t;
}

const folded = new Map<string, string>();

/** fold() for the few distinct short values (categories, devices, key forms), kept. */
export function foldShort(text: string): string {
  let f = folded.get(text);
  if (f === undefined) folded.set(text, (f = fold(text)));
  return f;
}

const KEY_WORD = /^[a-g](#|\u266f|\u266d|b|s)?m?$/;

/** Whether a folded word is shaped like a key ("am", "c", "f#", "bbm"). */
export const isKeyWord = (word: string): boolean => KEY_WORD.test(word);

/** Letters, digits and "#" (and the sharp and flat signs) make up words; anything else bounds
 * them. */
function isWordChar(c: number): boolean {
  return (c >= 97 && c <= 122) || (c >= 48 && c <= 57) || c === 35 || c === 0x266f || c === 0x266d;
}

/** Whether `text` holds `word` as a whole word. What a key-shaped query word asks of a text; a
 * search asks it of `keyWordsOf(text)` instead, which says the same. */
export function hasToken(text: string, word: string): boolean {
  for (let at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
    const end = at + word.length;
    if ((at === 0 || !isWordChar(text.charCodeAt(at - 1))) && (end === text.length || !isWordChar(text.charCodeAt(end))))
      return true;
  }
  return false;
}

/**
 * The key-shaped whole words of `text`, each between spaces (" am a# "), or "" when it has none.
 * A key-shaped word is a whole word of the text exactly when `" " + word + " "` is part of this,
 * so a search tests it with one `includes`.
 */
export function keyWordsOf(text: string): string {
  let out = '';
  for (let i = 0; i < text.length; ) {
    if (!isWordChar(text.charCodeAt(i))) {
      i++;
      continue;
    }
    let end = i + 1;
    while (end < text.length && isWordChar(text.charCodeAt(end))) end++;
    // A key word is at most four characters and starts with a to g (cheap checks first).
    const first = text.charCodeAt(i);
    if (end - i <= 4 && first >= 97 && first <= 103) {
      const word = text.slice(i, end);
      if (isKeyWord(word) && !out.includes(' ' + word + ' ')) out += (out ? '' : ' ') + word + ' ';
    }
    i = end;
  }
  return out;
}
