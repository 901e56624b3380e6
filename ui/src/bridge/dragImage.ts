/**
 * The picture a drag shows. WebKitGTK takes the picture of a dragged element without its
 * ancestors' transforms, and the list places its rows with `translateY`: dragging any row but the
 * first showed the first row. So the drag is given an untransformed copy of the row, fixed at the
 * window's corner above the page (WebKitGTK's picture is of that part of the window, with whatever
 * covers it) for the moment the picture is taken, and removed right after.
 */
export function setRowDragImage(ev: DragEvent): void {
  const row = ev.currentTarget;
  const data = ev.dataTransfer;
  if (!(row instanceof HTMLElement) || !data || typeof data.setDragImage !== 'function') return;
  const box = row.getBoundingClientRect();
  const copy = row.cloneNode(true) as HTMLElement;
  for (const el of [copy, ...Array.from(copy.querySelectorAll('[id],[data-alc-path],[role]'))]) {
    el.removeAttribute('id');
    el.removeAttribute('data-alc-path');
    el.removeAttribute('role');
  }
  copy.setAttribute('aria-hidden', 'true');
  copy.classList.add('drag-image');
  copy.style.width = `${box.width}px`;
  copy.style.height = `${box.height}px`;
  document.body.appendChild(copy);
  const x = Math.min(Math.max(ev.clientX - box.left, 0), box.width);
  const y = Math.min(Math.max(ev.clientY - box.top, 0), box.height);
  data.setDragImage(copy, x, y);
  setTimeout(() => copy.remove(), 0);
}
