import type { Texts } from '../i18n';
import type { Section, View } from '../library/rows';
import { baseView } from '../state/similar';
import { pure } from './pure';
import { ClockIcon, InfoIcon, LibraryIcon, RefreshIcon, StarIcon } from './Icons';

interface SidebarProps {
  view: View;
  texts: Texts;
  onNavigate: (section: Section) => void;
  /** Scans the library folder again; the button turns while a refresh is under way. */
  onRefresh?: () => void;
  refreshing?: boolean;
}

/** The rail of sections; it sits left or right as the settings say. */
export const Sidebar = pure(function Sidebar({ view, texts, onNavigate, onRefresh, refreshing }: SidebarProps) {
  const shown = baseView(view);
  const current: Section = shown.kind === 'pack' ? 'packs' : shown.kind;
  const items: [Section, string, preact.JSX.Element][] = [
    ['packs', texts.navLibrary, <LibraryIcon />],
    ['favourites', texts.navFavourites, <StarIcon />],
    ['recent', texts.navRecent, <ClockIcon />],
    ['about', texts.navAbout, <InfoIcon />],
  ];
  return (
    <nav class="sidebar" aria-label={texts.navLabel}>
      {items.map(([section, label, icon]) => (
        <button
          type="button"
          key={section}
          class={'nav-button' + (current === section ? ' is-active' : '')}
          data-section={section}
          aria-label={label}
          aria-current={current === section ? 'page' : undefined}
          title={label}
          onClick={() => onNavigate(section)}
        >
          {icon}
        </button>
      ))}
      {onRefresh && (
        <button
          type="button"
          class={'nav-button nav-refresh' + (refreshing ? ' is-busy' : '')}
          aria-label={texts.refreshLibrary}
          aria-busy={refreshing ? 'true' : undefined}
          title={texts.refreshLibrary}
          onClick={onRefresh}
        >
          <RefreshIcon />
        </button>
      )}
    </nav>
  );
});
