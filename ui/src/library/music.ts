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

export interface KeyParts {
  letter: string;
  accidental: '' | 'sharp' | 'flat';
  minor: boolean;
}

/** The parts of a key token ("Fsm": F, sharp, minor); null for a token of another shape. */
export function keyParts(key: string): KeyParts | null {
  const m = KEY_PATTERN.exec(key);
  if (!m) return null;
  return { letter: m[1], accidental: m[2] === 's' ? 'sharp' : m[2] === 'b' ? 'flat' : '', minor: m[3] === 'm' };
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

/** A key's place in musical order (see compareKeys). */
export function keyRank(key: string): number {
  const m = KEY_PATTERN.exec(key);
  if (!m) return 1000;
  const pitch = (PITCH[m[1]] + (m[2] === 'b' ? 11 : m[2] === 's' ? 1 : 0)) % 12;
  return (m[3] ? 100 : 0) + pitch * 2 + (m[2] === 's' ? 1 : 0);
}

/** A key as pitch class (0 = C) and mode. */
export interface KeyPitch {
  pitch: number;
  minor: boolean;
}

const ANY_KEY = /^([a-g])(#|\u266f|s|b|\u266d)?(m)?$/;

/** Reads a key in any spelling the library or a person uses ("Fsm", "f#m", "F♯m", "gbm", "Bb",
 * "c"); null for anything else. */
export function parseKey(text: string): KeyPitch | null {
  const m = ANY_KEY.exec(text.trim().toLowerCase());
  if (!m) return null;
  const shift = m[2] === 'b' || m[2] === '\u266d' ? 11 : m[2] ? 1 : 0;
  return { pitch: (PITCH[m[1].toUpperCase()] + shift) % 12, minor: m[3] === 'm' };
}

export const sameKey = (a: KeyPitch, b: KeyPitch): boolean => a.pitch === b.pitch && a.minor === b.minor;

/**
 * The keys that mix well with `key`: itself, its relative major or minor (A minor and C major),
 * and its neighbours on the circle of fifths in the same mode (a fifth up or down).
 */
export function compatibleKeys(key: KeyPitch): KeyPitch[] {
  const relative = { pitch: (key.pitch + (key.minor ? 3 : 9)) % 12, minor: !key.minor };
  return [
    key,
    relative,
    { pitch: (key.pitch + 7) % 12, minor: key.minor },
    { pitch: (key.pitch + 5) % 12, minor: key.minor },
  ];
}

/** The keys a project can be in, as key tokens in musical order (see compareKeys): the twelve
 * major keys, then the twelve minor keys, each spelt as it is most often written. */
export const PROJECT_KEYS = [
  ...['C', 'Db', 'D', 'Eb', 'E', 'F', 'Fs', 'G', 'Ab', 'A', 'Bb', 'B'],
  ...['Cm', 'Csm', 'Dm', 'Ebm', 'Em', 'Fm', 'Fsm', 'Gm', 'Gsm', 'Am', 'Bbm', 'Bm'],
] as const;

/** A key token of the project key picker. */
export type ProjectKey = (typeof PROJECT_KEYS)[number];

export const isProjectKey = (v: unknown): v is ProjectKey =>
  typeof v === 'string' && (PROJECT_KEYS as readonly string[]).includes(v);

/** How a clip's preview or loop is moved to the project's key: by `semitones` (-6 to 6), ending
 * in `key` (a key token; the clip's own when it is not moved; null for a clip without a key). */
export interface KeyShift {
  semitones: number;
  key: string | null;
}

/**
 * The shift that brings a clip in `clipKey` to the project's key: the smallest interval to the
 * project's key in the clip's own mode, so a key and its relative major or minor count as the
 * same (A minor to C major is no shift; A minor to C minor is +3). A tritone, six semitones either
 * way, goes down (-6): shifted down, a loop keeps more of its body than shifted up. A clip without
 * a readable key, or no project key, gives no shift.
 */
export function keyShift(clipKey: string | null, projectKey: string | null): KeyShift {
  const clip = clipKey === null ? null : parseKey(clipKey);
  const project = projectKey === null ? null : parseKey(projectKey);
  if (!clip || !project) return { semitones: 0, key: clip ? clipKey : null };
  // The project's key in the clip's mode: itself, or its relative.
  const target = clip.minor === project.minor ? project.pitch : (project.pitch + (project.minor ? 3 : 9)) % 12;
  const up = (target - clip.pitch + 12) % 12;
  const semitones = up >= 6 ? up - 12 : up;
  if (semitones === 0) return { semitones, key: clipKey };
  const ending = { pitch: target, minor: clip.minor };
  const key = sameKey(ending, project) ? projectKey : PROJECT_KEYS.find((k) => sameKey(parseKey(k)!, ending))!;
  return { semitones, key };
}

/** What moves previews and loops to the project's key: the "Keep key" setting and the project's
 * key (null: none). */
export interface KeyFit {
  keepKey: boolean;
  projectKey: string | null;
}

/** The shift of a clip's preview or loop: none with "Keep key" off, where the loop is resampled
 * to the tempo and its pitch follows (nor is its key then known). */
export function fittedShift(clipKey: string | null, fit: KeyFit): KeyShift {
  return fit.keepKey ? keyShift(clipKey, fit.projectKey) : { semitones: 0, key: null };
}

/** A key token in plain letters, as a file name carries it: "F#m", "Bb". */
export function asciiKey(key: string): string {
  const m = KEY_PATTERN.exec(key);
  return m ? m[1] + (m[2] === 's' ? '#' : m[2]) + m[3] : key;
}
