/**
 * The search box's language, parsed once per keystroke into what a clip must (and must not)
 * contain:
 *
 *   warm bass        every word occurs in the clip's text (or its pack's)
 *   -vocal           no word "vocal" anywhere
 *   "top loop"       the phrase as written
 *   bpm:120-128      tempo in a range (bpm:120 for one tempo)
 *   key:Am           the key (any spelling: key:a, key:f#m, key:gbm)
 *   cat:drums        category; several cat: fields mean any of them (so do key:, device:, pack:)
 *   device:operator  device name contains the text
 *   pack:basement    pack name contains the text
 *
 * Words shaped like a key ("am", "c", "f#", "bbm") match whole words only, so "am" finds clips in
 * A minor, not every "ambient" or "camera".
 */
import { fold, isKeyWord } from './fold';
import { parseKey, type KeyPitch } from './music';

export interface ParsedQuery {
  /** Words every match contains (substrings of its text). */
  words: string[];
  /** Key-shaped words every match holds as a whole word. */
  tokens: string[];
  /** Words (or key-shaped whole words) no match contains. */
  excluded: string[];
  excludedTokens: string[];
  /** Quoted phrases every match contains. */
  phrases: string[];
  fields: QueryFields;
}

export interface QueryFields {
  tempo: [number, number] | null;
  keys: KeyPitch[];
  categories: string[];
  devices: string[];
  packs: string[];
}

const TEMPO_FIELD = /^(\d{1,3})(?:-(\d{1,3}))?$/;

export function parseQuery(query: string): ParsedQuery {
  const q: ParsedQuery = {
    words: [],
    tokens: [],
    excluded: [],
    excludedTokens: [],
    phrases: [],
    fields: { tempo: null, keys: [], categories: [], devices: [], packs: [] },
  };
  const text = fold(query);
  // Quoted phrases first (an unclosed quote runs to the end), then the words between them.
  const rest = text.replace(/"([^"]*)("|$)/g, (_m, phrase: string) => {
    const p = phrase.trim().replace(/\s+/g, ' ');
    if (p) q.phrases.push(p);
    return ' ';
  });
  for (const word of rest.split(/\s+/)) {
    if (!word || word === '-') continue;
    if (word.startsWith('-')) {
      const w = word.slice(1);
      (isKeyWord(w) ? q.excludedTokens : q.excluded).push(w);
      continue;
    }
    const colon = word.indexOf(':');
    if (colon > 0 && addField(q.fields, word.slice(0, colon), word.slice(colon + 1))) continue;
    (isKeyWord(word) ? q.tokens : q.words).push(word);
  }
  return q;
}

/** Adds a field; false when `name` is no field (the word is then searched as it is). An empty
 * or unreadable value is dropped: it is still being typed. */
function addField(f: QueryFields, name: string, value: string): boolean {
  switch (name) {
    case 'bpm':
    case 'tempo': {
      const m = TEMPO_FIELD.exec(value);
      if (m) {
        const lo = Number(m[1]);
        const hi = m[2] ? Number(m[2]) : lo;
        f.tempo = [Math.min(lo, hi), Math.max(lo, hi)];
      }
      return true;
    }
    case 'key': {
      const key = parseKey(value);
      if (key) f.keys.push(key);
      return true;
    }
    case 'cat':
    case 'category':
      if (value) f.categories.push(value);
      return true;
    case 'device':
      if (value) f.devices.push(value);
      return true;
    case 'pack':
      if (value) f.packs.push(value);
      return true;
    default:
      return false;
  }
}

export function isEmptyQuery(q: ParsedQuery): boolean {
  const f = q.fields;
  return (
    q.words.length + q.tokens.length + q.excluded.length + q.excludedTokens.length + q.phrases.length === 0 &&
    !f.tempo &&
    f.keys.length + f.categories.length + f.devices.length + f.packs.length === 0
  );
}

/**
 * What is left of `next` to test on clips that all match `given` (which `narrows` to it): its
 * words and phrases that no word or phrase of `given` holds, its key words and exclusions that
 * `given` lacks, and no fields (they are the same).
 */
export function remainder(next: ParsedQuery, given: ParsedQuery): ParsedQuery {
  const held = given.words.concat(given.phrases);
  const open = (w: string) => !held.some((h) => h.includes(w));
  return {
    words: next.words.filter(open),
    phrases: next.phrases.filter(open),
    tokens: next.tokens.filter((t) => !given.tokens.includes(t)),
    excluded: next.excluded.filter((w) => !given.excluded.includes(w)),
    excludedTokens: next.excludedTokens.filter((t) => !given.excludedTokens.includes(t)),
    fields: { tempo: null, keys: [], categories: [], devices: [], packs: [] },
  };
}

/**
 * True when every clip matching `next` also matches `prev`, so the next search need only look
 * at the previous matches (typing on at the end of a query mostly gives such a pair).
 */
export function narrows(prev: ParsedQuery, next: ParsedQuery): boolean {
  const contained = (w: string) => next.words.some((v) => v.includes(w)) || next.phrases.some((p) => p.includes(w));
  return (
    prev.words.every(contained) &&
    prev.phrases.every(contained) &&
    prev.tokens.every((t) => next.tokens.includes(t)) &&
    prev.excluded.every((w) => next.excluded.includes(w)) &&
    prev.excludedTokens.every((t) => next.excludedTokens.includes(t)) &&
    JSON.stringify(prev.fields) === JSON.stringify(next.fields)
  );
}
