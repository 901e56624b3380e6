import { Component, h, type ComponentType, type FunctionComponent } from 'preact';

function shallowEqual(a: object, b: object): boolean {
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) if ((a as Record<string, unknown>)[k] !== (b as Record<string, unknown>)[k]) return false;
  return true;
}

/**
 * A component that renders again only when one of its props changed (compared by identity), as
 * React's memo. A keystroke renders the whole page again; the player, the sidebar and every list
 * row whose clip stayed in its place are skipped. Its own state and hooks update it as usual.
 */
export function pure<P extends object>(render: FunctionComponent<P>): ComponentType<P> {
  class Pure extends Component<P> {
    shouldComponentUpdate(next: P) {
      return !shallowEqual(this.props, next);
    }
    render() {
      return h(render, this.props);
    }
  }
  (Pure as { displayName?: string }).displayName = `pure(${render.name})`;
  return Pure;
}
