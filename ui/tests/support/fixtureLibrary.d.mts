import type { LibraryDocument } from '../../src/bridge/types';
export const ROOT: string;
export function fixtureLibrary(): LibraryDocument;
export function generateLibrary(elementCount: number, perPack?: number): LibraryDocument;
export function solidPng(size?: number, rgb?: [number, number, number]): Buffer;
