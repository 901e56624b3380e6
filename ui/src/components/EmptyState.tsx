import type { ComponentChildren } from 'preact';

/** A quiet message in place of a list: no packs, no results, nothing yet, an error. */
export function EmptyState({
  kind,
  title,
  children,
}: {
  kind: string;
  title: string;
  children?: ComponentChildren;
}) {
  return (
    <div class="empty" data-empty={kind} role="status">
      <p class="empty-title">{title}</p>
      {children}
    </div>
  );
}
