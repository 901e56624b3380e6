/**
 * Whether a clip can be auditioned, as the list shows it: a clip without renders has nothing to
 * play, and a clip whose last preview the plug-in could not start ("playbackFailed") says so
 * until it is tried again.
 */
import type { LibraryElement as Element } from '../bridge/types';

export type ClipStatus = 'unplayable' | 'failed' | undefined;

export const hasRenders = (element: Pick<Element, 'renders'>): boolean =>
  element.renders !== null && typeof element.renders === 'object' && Object.keys(element.renders).length > 0;

export function clipStatus(element: Pick<Element, 'renders' | 'alcPath'>, failed: ReadonlySet<string>): ClipStatus {
  if (!hasRenders(element)) return 'unplayable';
  return failed.has(element.alcPath) ? 'failed' : undefined;
}

/** The failed set after an event: a failure adds the clip, a new attempt takes it out again. */
export function withFailure(failed: ReadonlySet<string>, alcPath: string, isFailed: boolean): ReadonlySet<string> {
  if (failed.has(alcPath) === isFailed) return failed;
  const next = new Set(failed);
  if (isFailed) next.add(alcPath);
  else next.delete(alcPath);
  return next;
}
