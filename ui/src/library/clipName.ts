/**
 * A clip's title for the list. A clip name follows the library's naming grammar,
 * Category_Sub words_Key_Tempo_Device ("Drums_Top Loop_124_Drum_Rack"), and the scanner reads its
 * parts into the element; the title is the descriptor ("Top Loop"), the other parts are shown as
 * metadata and the raw name in the tooltip.
 */
import { formatCategory } from './music';
import type { LibraryElement } from '../bridge/types';

/** The descriptor of a clip, or its raw name when it has none. */
export function clipTitle(element: LibraryElement): string {
  const sub = element.subcategory.replace(/_/g, ' ').trim();
  if (sub) return sub;
  // No descriptor: the name without the parts shown elsewhere, if anything is left.
  let rest = element.name;
  if (element.category && rest.startsWith(element.category + '_')) rest = rest.slice(element.category.length + 1);
  const device = element.device.replace(/ /g, '_');
  if (device && rest.endsWith('_' + device)) rest = rest.slice(0, -device.length - 1);
  const words = rest
    .split('_')
    .filter((w) => w !== element.key && w !== String(element.bpm) && w !== '');
  const title = words.join(' ').trim();
  return title || formatCategory(element.category) || element.name;
}
