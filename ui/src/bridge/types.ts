import type { LibraryClips } from '../library/LibraryClips';

/** An element's preview renders: tempo in whole BPM (as text) to the absolute path of the render. */
export type Renders = Record<string, string>;

/** One clip of a pack, as the library JSON gives it. */
export interface LibraryElement {
  name: string;
  category: string;
  subcategory: string;
  key: string | null;
  bpm: number;
  device: string;
  hasProjectFolder: boolean;
  alcPath: string;
  renders: Renders;
}

/** One pack, as the library JSON gives it. */
export interface LibraryPack {
  id: string;
  name: string;
  key: string | null;
  bpm: number;
  version: string;
  author: string;
  checkedBy: string;
  genre: string;
  coverPath: string;
  elements: LibraryElement[];
  /** When the pack's folder last changed, in seconds since 1970 (0: unknown). */
  modified: number;
  /** Set (by the page, never by the plug-in) on a pack read before its clips, or whose clips
   * are kept in columns (`LibraryDocument.clips`): their number. */
  elementCount?: number;
}

/** The document served as "api/library.json". */
export interface LibraryDocument {
  rootPath: string;
  packs: LibraryPack[];
  /** Set by the page when it reads the clips into columns as they come: the packs' `elements`
   * are then empty and their `elementCount` says how many clips each has. */
  clips?: LibraryClips;
}

/** The document served as "api/global-settings.json". */
export interface GlobalSettings {
  onboardingCompleted: boolean;
  sidebarSide: string;
  theme: string;
  language: string;
  /** Previews keep their key at any host tempo (the plug-in's setting; true when missing). */
  keepKey: boolean;
  /** Previews play at one loudness (the plug-in's setting; true when missing). */
  evenLoudness: boolean;
  currentHostBpm: number;
}

/** The document served as "api/system-info.json". */
export interface SystemInfo {
  abletonVersion: string;
  os: string;
  cpu: string;
  pluginVersion: string;
  sessionId: string;
  hostPid: number;
}

export type Theme = 'dark' | 'light';
export type SidebarSide = 'left' | 'right';
export type Language = 'en' | 'de';
