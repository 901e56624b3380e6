import { useMemo, useRef } from 'preact/hooks';

type Handlers = Record<string, (...args: any[]) => unknown>;

/**
 * Functions that keep their identity from render to render and call the latest of the ones given,
 * so that a pure child is not rendered again only because a handler is a new closure. The set of
 * names must stay the same.
 */
export function useStableHandlers<T extends Handlers>(handlers: T): T {
  const latest = useRef(handlers);
  latest.current = handlers;
  return useMemo(() => {
    const stable: Handlers = {};
    for (const name of Object.keys(handlers)) stable[name] = (...args) => latest.current[name](...args);
    return stable as T;
  }, []);
}
