/**
 * The interface's texts in English and German. The language comes from the global settings;
 * "de" gives German, anything else English.
 */
import { formatKey, keyParts, type KeyParts } from './library/music';
import type { SortKey } from './library/sort';
import type { Language } from './bridge/types';

export interface Texts {
  loading: string;
  navLabel: string;
  navLibrary: string;
  navFavourites: string;
  navRecent: string;
  navAbout: string;
  searchLabel: string;
  searchPlaceholder: string;
  filterCategory: string;
  filterKey: string;
  /** A key token in words, as a screen reader should say it ("Fsm": "F sharp minor"). */
  keyName: (key: string) => string;
  filterTempo: string;
  anyCategory: string;
  anyKey: string;
  anyTempo: string;
  clearFilters: string;
  packsHeading: (n: number) => string;
  clipsHeading: (n: number) => string;
  clipCount: (n: number) => string;
  by: (author: string) => string;
  checkedBy: (name: string) => string;
  version: (v: string) => string;
  bpm: (bpm: number) => string;
  backToPacks: string;
  play: (name: string) => string;
  stop: (name: string) => string;
  addFavourite: string;
  removeFavourite: string;
  /** Read out with a favourite clip's row. */
  favouriteMark: string;
  projectFolder: string;
  dragHint: string;
  listLabel: string;
  nothingPlaying: string;
  playerLabel: string;
  volume: string;
  autoAudition: string;
  dragAsAudio: string;
  /** What a drag carries with the "Drag audio" switch as it is. */
  dragAsAudioHint: (kind: 'clip' | 'audio') => string;
  /** On a row whose drag waits for its files. */
  preparingDrag: (kind: 'clip' | 'audio') => string;
  preparingDragHint: string;
  dragFailed: string;
  keepKey: string;
  /** What "Keep key" does, said for the switch as it is. */
  keepKeyHint: (on: boolean) => string;
  projectKey: string;
  noProjectKey: string;
  projectKeyHint: string;
  /** A preview or loop moved to the project's key: "Am → Cm, +3". */
  keyChange: (from: string, to: string, semitones: number) => string;
  /** The same in words, for screen readers and the tooltip. */
  keyChangeSpoken: (from: string, to: string, semitones: number) => string;
  unknownClip: string;
  previewTempo: string;
  previewTempoValue: (bpm: number) => string;
  previewTempoUnknown: string;
  /** The host's tempo is not a render tempo: what previews do then, with "Keep key" as it is. */
  mismatch: (keepKey: boolean) => string;
  noPreview: string;
  previewFailed: string;
  refreshLibrary: string;
  dismiss: string;
  noPacksTitle: string;
  noPacksBody: string;
  noPacksHint: string;
  loadErrorTitle: string;
  loadErrorBody: string;
  retry: string;
  noResultsFor: (query: string) => string;
  noResultsFilters: string;
  clearAll: string;
  packEmpty: string;
  favouritesTitle: string;
  favouritesEmpty: string;
  recentTitle: string;
  recentEmpty: string;
  /** The tour; its drag step says what a drag carries with the setting as it is. */
  onboardingSteps: (dragAs: 'clip' | 'audio') => { title: string; body: string }[];
  stepOf: (i: number, n: number) => string;
  next: string;
  back: string;
  skip: string;
  getStarted: string;
  aboutTitle: string;
  pluginVersion: string;
  hostVersion: string;
  os: string;
  cpu: string;
  sessionId: string;
  help: string;
  website: string;
  shortcutsTitle: string;
  shortcuts: [string, string][];
  sortLabel: string;
  sortNames: Record<SortKey, string>;
  /** The picked categories' names, joined; "" for none. */
  categoriesSummary: (names: string) => string;
  anyDevice: string;
  filterDevice: string;
  compatibleKeys: string;
  keepKeyless: string;
  tempoFrom: string;
  tempoTo: string;
  halfDouble: string;
  hostTempo: (bpm: number) => string;
  searchEverywhere: (n: number) => string;
  picked: (n: number) => string;
  close: string;
  unknown: string;
  evenLoudness: string;
  /** What "Even loudness" does. */
  evenLoudnessHint: string;
  /** "Analysing 12,340 of 40,000": the analysis of the library under way. */
  analysing: (analysed: number, total: number) => string;
  analysingHint: string;
  /** On a row whose clip is not analysed yet (no waveform). */
  notAnalysed: string;
  /** The row action, named with the clip's title. */
  similarTo: (title: string) => string;
  /** The similar view's title. */
  similarTitle: (title: string) => string;
  similarAnalysing: string;
  similarFinding: string;
  similarFailed: string;
  similarNone: string;
  /** The clips found, and how many of them the search and filters show. */
  similarFound: (found: number, shown: number) => string;
  /** An answer made while the analysis runs: from how much of the library. */
  similarPartial: (analysed: number, total: number) => string;
}

const enNumber = new Intl.NumberFormat('en-GB');
const deNumber = new Intl.NumberFormat('de-DE');

/** Written with the keys' symbols in every language ("F♯m → Cm, −6"). */
function keyChange(from: string, to: string, semitones: number): string {
  return `${formatKey(from)} → ${formatKey(to)}, ${semitones > 0 ? '+' : '−'}${Math.abs(semitones)}`;
}

const en: Texts = {
  loading: 'Loading library…',
  navLabel: 'Sections',
  navLibrary: 'Library',
  navFavourites: 'Favourites',
  navRecent: 'Recently played',
  navAbout: 'About',
  searchLabel: 'Search packs and clips',
  searchPlaceholder: 'Search packs and clips',
  filterCategory: 'Category',
  filterKey: 'Key',
  keyName: (key) => {
    const k = keyParts(key);
    return k ? `${k.letter}${k.accidental ? ' ' + k.accidental : ''} ${k.minor ? 'minor' : 'major'}` : String(key);
  },
  filterTempo: 'Tempo',
  anyCategory: 'All categories',
  anyKey: 'Any key',
  anyTempo: 'Any tempo',
  clearFilters: 'Clear search and filters',
  packsHeading: (n) => `Packs (${n})`,
  clipsHeading: (n) => `Clips (${n})`,
  clipCount: (n) => (n === 1 ? '1 clip' : `${n} clips`),
  by: (a) => `by ${a}`,
  checkedBy: (c) => `checked by ${c}`,
  version: (v) => `v${v}`,
  bpm: (b) => `${b} BPM`,
  backToPacks: 'Back to packs',
  play: (n) => `Play ${n}`,
  stop: (n) => `Stop ${n}`,
  addFavourite: 'Add to favourites',
  removeFavourite: 'Remove from favourites',
  favouriteMark: 'Favourite',
  projectFolder: 'Comes with a project folder',
  dragHint: 'Drag into your DAW (Ctrl or Alt: the other of clip and audio)',
  listLabel: 'Results',
  nothingPlaying: 'Nothing playing',
  playerLabel: 'Preview',
  volume: 'Preview volume',
  autoAudition: 'Auto-audition',
  dragAsAudio: 'Drag audio',
  dragAsAudioHint: (k) =>
    k === 'audio'
      ? 'On: a drag carries the loop as a WAV file at the project’s tempo. Off: the clip file (.alc). Ctrl or Alt swaps them for one drag.'
      : 'Off: a drag carries the clip file (.alc). On: the loop as a WAV file at the project’s tempo. Ctrl or Alt swaps them for one drag.',
  preparingDrag: (k) => (k === 'audio' ? 'Preparing audio…' : 'Preparing clip…'),
  preparingDragHint: 'The file is being written; drag again in a moment',
  dragFailed: 'Not dragged',
  keepKey: 'Keep key',
  keepKeyHint: (on) =>
    on
      ? 'On: previews play at the project’s tempo in the clip’s own key (or moved to the project key). Off: they play faster or slower, so the speed changes the pitch.'
      : 'Off: previews play faster or slower with the project’s tempo, so the speed changes the pitch. On: they play at the project’s tempo in the clip’s own key.',
  projectKey: 'Project key',
  noProjectKey: 'None',
  projectKeyHint:
    'With “Keep key” on, previews and audio drags are moved to this key, by at most 6 semitones. A minor key and its relative major count as one.',
  keyChange,
  keyChangeSpoken: (from, to, n) => {
    const name = en.keyName;
    const steps = Math.abs(n) === 1 ? '1 semitone' : `${Math.abs(n)} semitones`;
    return `${name(from)}, played in ${name(to)}: ${steps} ${n > 0 ? 'up' : 'down'}`;
  },
  unknownClip: 'A clip',
  previewTempo: 'Preview tempo',
  previewTempoValue: (b) => `${b} BPM`,
  previewTempoUnknown: '– BPM',
  mismatch: (keepKey) =>
    keepKey
      ? "The host's tempo is not one of the render tempos (120, 133, 145 BPM). Previews use the render chosen for the host's last standard tempo (120 BPM until there was one) and, with “Keep key” on, are stretched to the host's tempo in their own key."
      : "The host's tempo is not one of the render tempos (120, 133, 145 BPM). Previews use the render chosen for the host's last standard tempo (120 BPM until there was one) and, while the host plays, are resampled to its tempo, so their pitch moves with it. With the host stopped they play at the render's own tempo.",
  noPreview: 'No preview: this clip has no renders',
  previewFailed: 'The preview could not be played',
  refreshLibrary: 'Rescan the packs folder',
  dismiss: 'Dismiss',
  noPacksTitle: 'No packs yet',
  noPacksBody: 'Packs go into this folder:',
  noPacksHint: 'Copy each pack folder there, then load the plug-in again.',
  loadErrorTitle: 'The library could not be read',
  loadErrorBody: 'The plug-in did not answer with the library.',
  retry: 'Try again',
  noResultsFor: (q) => `No results for “${q}”`,
  noResultsFilters: 'No clips match these filters',
  clearAll: 'Clear search and filters',
  packEmpty: 'This pack has no clips.',
  favouritesTitle: 'Favourites',
  favouritesEmpty: 'No favourites yet. Press F or the star on a clip to add it.',
  recentTitle: 'Recently played',
  recentEmpty: 'Nothing played yet.',
  onboardingSteps: (dragAs) => [
    {
      title: 'Welcome to Vokel',
      body: 'Browse your sound packs right inside your DAW. Search covers pack names, clips, categories, devices, genres and authors.',
    },
    {
      title: 'Audition with the keyboard',
      body: 'Arrow keys move through the list and play each clip in the host’s tempo. Space plays or stops, “/” jumps to the search, Escape leaves it.',
    },
    {
      title: 'Drag into your set',
      body:
        dragAs === 'audio'
          ? 'Drag a clip onto a track in your DAW: it arrives as a WAV file of the loop at your project’s tempo. “Drag audio” in the player switches to the clip file (.alc); Ctrl or Alt swaps them for one drag. Star clips to find them again under Favourites.'
          : 'Drag a clip onto a track in your DAW: it arrives as its clip file (.alc). Turn on “Drag audio” in the player to drag the loop as a WAV file at your project’s tempo; Ctrl or Alt swaps them for one drag. Star clips to find them again under Favourites.',
    },
  ],
  stepOf: (i, n) => `Step ${i} of ${n}`,
  next: 'Next',
  back: 'Back',
  skip: 'Skip',
  getStarted: 'Get started',
  aboutTitle: 'About',
  pluginVersion: 'Plug-in version',
  hostVersion: 'Host version',
  os: 'Operating system',
  cpu: 'Architecture',
  sessionId: 'Session ID',
  help: 'Help',
  website: 'Vokel website',
  shortcutsTitle: 'Keyboard',
  shortcuts: [
    ['↑ ↓', 'Move through the list'],
    ['Space', 'Play or stop'],
    ['Enter / →', 'Open a pack or play a clip'],
    ['← / Esc', 'Back to the packs'],
    ['/', 'Search'],
    ['Esc', 'Leave the search'],
    ['F', 'Add to or remove from favourites'],
    ['Shift + ↑ ↓', 'Pick several clips'],
    ['Shift / Ctrl + click', 'Pick a range / one more clip'],
    ['Esc', 'Stop the preview (in the list)'],
    ['P', 'Jump to the playing clip'],
    ['S', 'Similar sounds (← back)'],
    ['?', 'Show these keys'],
  ],
  unknown: 'unknown',
  sortLabel: 'Sort',
  sortNames: { library: 'Library', name: 'Name', tempo: 'Tempo', key: 'Key', pack: 'Pack', newest: 'Newest packs' },
  categoriesSummary: (names) => `${names}` || 'All categories',
  anyDevice: 'Any device',
  filterDevice: 'Device',
  compatibleKeys: 'Compatible keys',
  keepKeyless: 'Keep clips without a key',
  tempoFrom: 'Tempo from',
  tempoTo: 'Tempo to',
  halfDouble: '½× / 2×',
  hostTempo: (bpm) => (bpm > 0 ? `Host ${bpm}` : 'Host tempo'),
  searchEverywhere: (n) => (n === 1 ? 'Show the 1 match in the whole library' : `Show the ${n} matches in the whole library`),
  picked: (n) => `${n} clips picked`,
  close: 'Close',
  evenLoudness: 'Even loudness',
  evenLoudnessHint: 'Every preview plays at the same loudness; dragged clips keep their own level.',
  analysing: (n, total) => `Analysing ${enNumber.format(n)} of ${enNumber.format(total)}`,
  analysingHint: 'Clips not analysed yet show no waveform and are not among similar sounds until they are.',
  notAnalysed: 'Not analysed yet',
  similarTo: (title) => `Similar sounds to ${title}`,
  similarTitle: (title) => `Like ${title}`,
  similarAnalysing: 'Not analysed yet: analysing this clip first…',
  similarFinding: 'Finding similar sounds…',
  similarFailed: 'Similar sounds could not be found',
  similarNone: 'No similar sounds found',
  similarFound: (found, shown) => (shown === found ? `${found} nearest first` : `${shown} of the ${found} nearest`),
  similarPartial: (n, total) =>
    `Of the ${enNumber.format(n)} of ${enNumber.format(total)} clips analysed so far`,
};

const de: Texts = {
  loading: 'Bibliothek wird geladen …',
  navLabel: 'Bereiche',
  navLibrary: 'Bibliothek',
  navFavourites: 'Favoriten',
  navRecent: 'Zuletzt gespielt',
  navAbout: 'Info',
  searchLabel: 'Packs und Clips durchsuchen',
  searchPlaceholder: 'Packs und Clips suchen',
  filterCategory: 'Kategorie',
  filterKey: 'Tonart',
  keyName: (key) => {
    const k = keyParts(key);
    return k ? germanKeyName(k) : String(key);
  },
  filterTempo: 'Tempo',
  anyCategory: 'Alle Kategorien',
  anyKey: 'Jede Tonart',
  anyTempo: 'Jedes Tempo',
  clearFilters: 'Suche und Filter zurücksetzen',
  packsHeading: (n) => `Packs (${n})`,
  clipsHeading: (n) => `Clips (${n})`,
  clipCount: (n) => (n === 1 ? '1 Clip' : `${n} Clips`),
  by: (a) => `von ${a}`,
  checkedBy: (c) => `geprüft von ${c}`,
  version: (v) => `v${v}`,
  bpm: (b) => `${b} BPM`,
  backToPacks: 'Zurück zu den Packs',
  play: (n) => `${n} abspielen`,
  stop: (n) => `${n} stoppen`,
  addFavourite: 'Zu Favoriten hinzufügen',
  removeFavourite: 'Aus Favoriten entfernen',
  favouriteMark: 'Favorit',
  projectFolder: 'Mit Projektordner',
  dragHint: 'In die DAW ziehen (Strg oder Alt: das andere von Clip und Audio)',
  listLabel: 'Ergebnisse',
  nothingPlaying: 'Keine Wiedergabe',
  playerLabel: 'Vorschau',
  volume: 'Lautstärke der Vorschau',
  autoAudition: 'Auto-Vorhören',
  dragAsAudio: 'Audio ziehen',
  dragAsAudioHint: (k) =>
    k === 'audio'
      ? 'An: Ziehen liefert den Loop als WAV-Datei im Tempo des Projekts. Aus: die Clip-Datei (.alc). Strg oder Alt tauscht beides für einen Zug.'
      : 'Aus: Ziehen liefert die Clip-Datei (.alc). An: den Loop als WAV-Datei im Tempo des Projekts. Strg oder Alt tauscht beides für einen Zug.',
  preparingDrag: (k) => (k === 'audio' ? 'Audio wird vorbereitet …' : 'Clip wird vorbereitet …'),
  preparingDragHint: 'Die Datei wird geschrieben; gleich noch einmal ziehen',
  dragFailed: 'Nicht gezogen',
  keepKey: 'Tonart halten',
  keepKeyHint: (on) =>
    on
      ? 'An: Vorschauen spielen im Tempo des Projekts in der Tonart des Clips (oder in die Projekt-Tonart verschoben). Aus: Sie spielen schneller oder langsamer, das Tempo ändert also die Tonhöhe.'
      : 'Aus: Vorschauen spielen schneller oder langsamer mit dem Tempo des Projekts, das Tempo ändert also die Tonhöhe. An: Sie spielen im Tempo des Projekts in der Tonart des Clips.',
  projectKey: 'Projekt-Tonart',
  noProjectKey: 'Keine',
  projectKeyHint:
    'Bei „Tonart halten“ werden Vorschauen und gezogenes Audio in diese Tonart verschoben, um höchstens 6 Halbtöne. Eine Moll-Tonart und ihre Paralleltonart in Dur gelten als gleich.',
  keyChange,
  keyChangeSpoken: (from, to, n) => {
    const name = de.keyName;
    const steps = Math.abs(n) === 1 ? '1 Halbton' : `${Math.abs(n)} Halbtöne`;
    return `${name(from)}, gespielt in ${name(to)}: ${steps} ${n > 0 ? 'höher' : 'tiefer'}`;
  },
  unknownClip: 'Ein Clip',
  previewTempo: 'Vorschau-Tempo',
  previewTempoValue: (b) => `${b} BPM`,
  previewTempoUnknown: '– BPM',
  mismatch: (keepKey) =>
    keepKey
      ? 'Das Tempo des Hosts ist keines der Render-Tempi (120, 133, 145 BPM). Vorschauen nutzen das Rendering für das letzte Standard-Tempo des Hosts (120 BPM, solange es keines gab) und werden bei „Tonart halten“ auf das Tempo des Hosts gedehnt, in ihrer eigenen Tonart.'
      : 'Das Tempo des Hosts ist keines der Render-Tempi (120, 133, 145 BPM). Vorschauen nutzen das Rendering für das letzte Standard-Tempo des Hosts (120 BPM, solange es keines gab) und werden, während der Host läuft, auf sein Tempo umgerechnet; dabei ändert sich auch die Tonhöhe. Bei gestopptem Host spielen sie im eigenen Tempo des Renderings.',
  noPreview: 'Keine Vorschau: Dieser Clip hat keine Renderings',
  previewFailed: 'Die Vorschau konnte nicht abgespielt werden',
  refreshLibrary: 'Pack-Ordner neu einlesen',
  dismiss: 'Schließen',
  noPacksTitle: 'Noch keine Packs',
  noPacksBody: 'Packs gehören in diesen Ordner:',
  noPacksHint: 'Kopiere jeden Pack-Ordner dorthin und lade das Plug-in danach neu.',
  loadErrorTitle: 'Die Bibliothek konnte nicht gelesen werden',
  loadErrorBody: 'Das Plug-in hat die Bibliothek nicht geliefert.',
  retry: 'Erneut versuchen',
  noResultsFor: (q) => `Keine Ergebnisse für „${q}“`,
  noResultsFilters: 'Keine Clips passen zu diesen Filtern',
  clearAll: 'Suche und Filter zurücksetzen',
  packEmpty: 'Dieses Pack enthält keine Clips.',
  favouritesTitle: 'Favoriten',
  favouritesEmpty: 'Noch keine Favoriten. Drücke F oder den Stern an einem Clip.',
  recentTitle: 'Zuletzt gespielt',
  recentEmpty: 'Noch nichts gespielt.',
  onboardingSteps: (dragAs) => [
    {
      title: 'Willkommen bei Vokel',
      body: 'Durchsuche deine Sound-Packs direkt in deiner DAW. Die Suche findet Pack-Namen, Clips, Kategorien, Geräte, Genres und Autoren.',
    },
    {
      title: 'Vorhören mit der Tastatur',
      body: 'Pfeiltasten bewegen dich durch die Liste und spielen jeden Clip im Tempo des Hosts. Leertaste spielt oder stoppt, „/“ springt zur Suche, Escape verlässt sie.',
    },
    {
      title: 'In dein Set ziehen',
      body:
        dragAs === 'audio'
          ? 'Ziehe einen Clip auf eine Spur in deiner DAW: Er kommt als WAV-Datei des Loops im Tempo deines Projekts an. „Audio ziehen“ im Player schaltet auf die Clip-Datei (.alc) um; Strg oder Alt tauscht beides für einen Zug. Markiere Clips mit dem Stern, um sie unter Favoriten wiederzufinden.'
          : 'Ziehe einen Clip auf eine Spur in deiner DAW: Er kommt als Clip-Datei (.alc) an. Schalte „Audio ziehen“ im Player ein, um den Loop als WAV-Datei im Tempo deines Projekts zu ziehen; Strg oder Alt tauscht beides für einen Zug. Markiere Clips mit dem Stern, um sie unter Favoriten wiederzufinden.',
    },
  ],
  stepOf: (i, n) => `Schritt ${i} von ${n}`,
  next: 'Weiter',
  back: 'Zurück',
  skip: 'Überspringen',
  getStarted: 'Los geht’s',
  aboutTitle: 'Info',
  pluginVersion: 'Plug-in-Version',
  hostVersion: 'Host-Version',
  os: 'Betriebssystem',
  cpu: 'Architektur',
  sessionId: 'Sitzungs-ID',
  help: 'Hilfe',
  website: 'Vokel-Website',
  shortcutsTitle: 'Tastatur',
  shortcuts: [
    ['↑ ↓', 'Durch die Liste bewegen'],
    ['Leertaste', 'Abspielen oder stoppen'],
    ['Enter / →', 'Pack öffnen oder Clip abspielen'],
    ['← / Esc', 'Zurück zu den Packs'],
    ['/', 'Suchen'],
    ['Esc', 'Suche verlassen'],
    ['F', 'Favorit setzen oder entfernen'],
    ['Umschalt + ↑ ↓', 'Mehrere Clips wählen'],
    ['Umschalt / Strg + Klick', 'Bereich / einen Clip dazu wählen'],
    ['Esc', 'Vorschau stoppen (in der Liste)'],
    ['P', 'Zum laufenden Clip springen'],
    ['S', 'Ähnliche Sounds (← zurück)'],
    ['?', 'Diese Tasten zeigen'],
  ],
  unknown: 'unbekannt',
  sortLabel: 'Sortierung',
  sortNames: { library: 'Bibliothek', name: 'Name', tempo: 'Tempo', key: 'Tonart', pack: 'Pack', newest: 'Neueste Packs' },
  categoriesSummary: (names) => `${names}` || 'Alle Kategorien',
  anyDevice: 'Jedes Gerät',
  filterDevice: 'Gerät',
  compatibleKeys: 'Passende Tonarten',
  keepKeyless: 'Clips ohne Tonart behalten',
  tempoFrom: 'Tempo ab',
  tempoTo: 'Tempo bis',
  halfDouble: '½× / 2×',
  hostTempo: (bpm) => (bpm > 0 ? `Host ${bpm}` : 'Host-Tempo'),
  searchEverywhere: (n) => (n === 1 ? 'Den 1 Treffer in der ganzen Bibliothek zeigen' : `Die ${n} Treffer in der ganzen Bibliothek zeigen`),
  picked: (n) => `${n} Clips gewählt`,
  close: 'Schließen',
  evenLoudness: 'Gleich laut',
  evenLoudnessHint: 'Jede Vorschau spielt gleich laut; gezogene Clips behalten ihren eigenen Pegel.',
  analysing: (n, total) => `Analysiert ${deNumber.format(n)} von ${deNumber.format(total)}`,
  analysingHint: 'Noch nicht analysierte Clips zeigen keine Wellenform und sind erst danach unter den ähnlichen Sounds.',
  notAnalysed: 'Noch nicht analysiert',
  similarTo: (title) => `Ähnliche Sounds wie ${title}`,
  similarTitle: (title) => `Wie ${title}`,
  similarAnalysing: 'Noch nicht analysiert: Dieser Clip wird zuerst analysiert …',
  similarFinding: 'Ähnliche Sounds werden gesucht …',
  similarFailed: 'Ähnliche Sounds konnten nicht gefunden werden',
  similarNone: 'Keine ähnlichen Sounds gefunden',
  similarFound: (found, shown) => (shown === found ? `Die ${found} ähnlichsten` : `${shown} der ${found} ähnlichsten`),
  similarPartial: (n, total) =>
    `Aus ${deNumber.format(n)} von ${deNumber.format(total)} bisher analysierten Clips`,
};

/** "de" is German; every other value, known or not, is English. */
/** German key names: H for B, sharps with "-is", flats with "-es" (Es, As, and B for B flat);
 * minor keys in lower case ("fis-Moll", "B-Dur"). */
function germanKeyName({ letter, accidental, minor }: KeyParts): string {
  const natural = letter === 'B' ? 'H' : letter;
  const name =
    accidental === 'sharp'
      ? natural + 'is'
      : accidental === 'flat'
        ? letter === 'B'
          ? 'B'
          : letter === 'E' || letter === 'A'
            ? letter + 's'
            : letter + 'es'
        : natural;
  return minor ? name.toLowerCase() + '-Moll' : name + '-Dur';
}

export function pickLanguage(value: unknown): Language {
  return value === 'de' ? 'de' : 'en';
}

export function textsFor(language: Language): Texts {
  return language === 'de' ? de : en;
}

export const ALL_TEXTS: Record<Language, Texts> = { en, de };
