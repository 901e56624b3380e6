/** Musical keys and categories as the library names them, with their display forms. */

/** The categories a clip name can carry, in the order the filter offers them. */
export const CATEGORIES = ['Drums', 'Kick', 'Perc', 'Bass', 'Synth', 'FX', 'Vox', 'Live_Instrument'] as const;

/** Display form of a category ("Live_Instrument" reads "Live Instrument"). */
export function formatCategory(category: string): string {
  return category.replace(/_/g, ' ');
}

const KEY_PATTERN = /^([A-G])([bs]?)(m?)$/;
const PITCH: Record<string, number> = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };

/**
 * Display form of a key token: flats written "b" become "♭", sharps written "s" become "♯"
 * ("Csm" reads "C♯m", "Bb" reads "B♭"). Tokens of another shape are shown as they are.
 */
export function formatKey(key: string): string {
  const m = KEY_PATTERN.exec(key);
  if (!m) return key;
  return m[1] + (m[2] === 'b' ? '♭' : m[2] === 's' ? '♯' : '') + m[3];
}

/** The spellings a person may type for a key: the token, "C#m" and "C♯m" forms. */
export function keySearchForms(key: string): string {
  const m = KEY_PATTERN.exec(key);
  if (!m) return key;
  const sharp = m[2] === 's' ? '#' : m[2];
  return `${key} ${m[1]}${sharp}${m[3]} ${formatKey(key)}`;
}

/** Sort order for keys: major keys by pitch, then minor keys by pitch; unknown tokens last. */
export function compareKeys(a: string, b: string): number {
  return keyRank(a) - keyRank(b) || a.localeCompare(b);
}

function keyRank(key: string): number {
  const m = KEY_PATTERN.exec(key);
  if (!m) return 1000;
  const pitch = (PITCH[m[1]] + (m[2] === 'b' ? 11 : m[2] === 's' ? 1 : 0)) % 12;
  return (m[3] ? 100 : 0) + pitch * 2 + (m[2] === 's' ? 1 : 0);
}
