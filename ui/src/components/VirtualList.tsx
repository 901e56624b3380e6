import type { ComponentChildren, Ref } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { RowOffsets } from '../library/RowOffsets';

interface VirtualListProps<R> {
  rows: readonly R[];
  /** Where each row is: see RowOffsets. */
  offsets: RowOffsets;
  renderRow: (row: R, index: number) => ComponentChildren;
  /** Index of the selected row, kept in view; -1 for none. */
  selectedIndex: number;
  /** Whether a row is picked (together with others, or as the selected one). */
  isPicked?: (row: R, index: number) => boolean;
  /** Rows that are no options (headings): presentation only. */
  isOption?: (row: R) => boolean;
  label: string;
  listRef?: Ref<HTMLDivElement>;
  /** Extra rows built above and below the visible ones. */
  overscan?: number;
}

/** The height of the list last shown: a list shown again (after "no results") starts with it, so
 * its first rows are the right ones without measuring (which would force a layout). */
let lastViewport = 600;

/**
 * A listbox whose options are its rows; the focus stays on the list and `aria-activedescendant`
 * names the selected row, so the keys of the page drive it. Headings are no options.
 *
 * A scrolling list that builds only the rows in view (plus a few), so a library of tens of
 * thousands of clips costs the same to show and scroll as one of twenty. Rows have known heights,
 * given as runs of equal height (see RowOffsets).
 *
 * The rows' elements are kept by position, not by row: a new search (every keystroke) rewrites
 * the texts of the rows on screen instead of building new ones, and a scroll still moves the
 * same elements. Nothing here reads layout while the rows change: the scroll position comes from
 * the last scroll event and the height from a ResizeObserver.
 */
export function VirtualList<R>({
  rows,
  offsets,
  renderRow,
  selectedIndex,
  isPicked = (_row, i) => i === selectedIndex,
  isOption = () => true,
  label,
  listRef,
  overscan = 4,
}: VirtualListProps<R>) {
  const ownRef = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(lastViewport);
  /** The scroll position as of the last scroll event or of our own scrolling. */
  const liveTop = useRef(0);

  const total = offsets.total;

  useLayoutEffect(() => {
    const el = ownRef.current;
    if (!el) return;
    // Its first report comes after the first layout, before the first paint.
    const observer = new ResizeObserver(() => {
      if (el.clientHeight > 0) setViewport((lastViewport = el.clientHeight));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const scrollTo = (el: HTMLDivElement, top: number) => {
    el.scrollTop = top;
    liveTop.current = el.scrollTop;
    setScrollTop(liveTop.current);
  };

  // A shorter row list may have moved the scroll position: the browser clamps it. Read only
  // near the end of the list, where that can happen.
  useLayoutEffect(() => {
    const el = ownRef.current;
    if (el && liveTop.current > 0 && liveTop.current + 2 * viewport > total) {
      liveTop.current = el.scrollTop;
      setScrollTop(liveTop.current);
    }
  }, [rows]);

  useLayoutEffect(() => {
    const el = ownRef.current;
    if (!el || selectedIndex < 0 || selectedIndex >= rows.length) return;
    const top = offsets.top(selectedIndex);
    const bottom = top + offsets.height(selectedIndex);
    const at = liveTop.current;
    if (top < at) scrollTo(el, top);
    else if (bottom > at + viewport) scrollTo(el, bottom - viewport);
  }, [selectedIndex, rows]);

  const frame = useRef(0);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  const onScroll = () => {
    // Layout is up to date when a scroll event comes: this read costs nothing.
    if (ownRef.current) liveTop.current = ownRef.current.scrollTop;
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      setScrollTop(liveTop.current);
    });
  };

  const first = Math.max(0, offsets.find(scrollTop) - overscan);
  const last = Math.min(rows.length - 1, offsets.find(scrollTop + viewport) + overscan);
  const items = [];
  for (let i = first; i <= last; i++) {
    const row = rows[i];
    const option = isOption(row);
    items.push(
      <li
        key={i}
        id={option ? `option-${i}` : undefined}
        class="vrow"
        style={{ transform: `translateY(${offsets.top(i)}px)`, height: `${offsets.height(i)}px` }}
        role={option ? 'option' : 'presentation'}
        aria-selected={option ? isPicked(row, i) : undefined}
        aria-setsize={option ? rows.length : undefined}
        aria-posinset={option ? i + 1 : undefined}
      >
        {renderRow(row, i)}
      </li>,
    );
  }

  return (
    <div
      class="vlist"
      ref={(el) => {
        ownRef.current = el;
        if (typeof listRef === 'function') listRef(el);
        else if (listRef) listRef.current = el;
      }}
      tabIndex={0}
      role="listbox"
      aria-label={label}
      aria-multiselectable="true"
      aria-activedescendant={selectedIndex >= 0 && selectedIndex < rows.length ? `option-${selectedIndex}` : undefined}
      onScroll={onScroll}
    >
      <ul class="vlist-inner" role="presentation" style={{ height: `${total}px` }}>
        {items}
      </ul>
    </div>
  );
}
