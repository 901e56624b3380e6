import { useState } from 'preact/hooks';
import { coverUrl } from '../bridge/api';

/** A pack's cover image, or its initial on a colour of its own when it has none. */
export function Cover({ name, coverPath, size }: { name: string; coverPath: string; size: number }) {
  const [failed, setFailed] = useState(false);
  const style = { width: `${size}px`, height: `${size}px` };
  if (coverPath && !failed) {
    return (
      <img
        class="cover"
        style={style}
        src={coverUrl(coverPath)}
        alt=""
        loading="lazy"
        decoding="async"
        draggable={false}
        onError={() => setFailed(true)}
      />
    );
  }
  return (
    <span class="cover cover--none" style={{ ...style, '--hue': String(hue(name)) }} aria-hidden="true">
      {initial(name)}
    </span>
  );
}

function initial(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : '?';
}

function hue(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) >>> 0;
  return h % 360;
}
