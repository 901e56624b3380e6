import { useLayoutEffect, useRef } from 'preact/hooks';
import type { ProgressStore } from '../state/playing';

/**
 * Shows a preview's position on an element by writing to it directly (`apply`), now and on each
 * progress event: 20 events a second touch one attribute, and no component renders.
 */
export function useProgress<E extends Element>(store: ProgressStore, apply: (el: E, progress: number) => void) {
  const ref = useRef<E>(null);
  const applyRef = useRef(apply);
  applyRef.current = apply;
  useLayoutEffect(() => {
    const show = (p: number) => ref.current && applyRef.current(ref.current, p);
    show(store.get());
    return store.subscribe(show);
  }, [store]);
  return ref;
}
