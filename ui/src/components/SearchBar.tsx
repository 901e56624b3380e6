import type { Ref } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import type { Texts } from '../i18n';
import { CATEGORIES, formatCategory, formatKey } from '../music';
import type { Filters } from '../search';
import * as native from '../native';
import { CloseIcon, SearchIcon } from './Icons';

interface SearchBarProps {
  query: string;
  filters: Filters;
  keys: readonly string[];
  tempos: readonly number[];
  texts: Texts;
  inputRef: Ref<HTMLInputElement>;
  onQuery: (query: string) => void;
  onFilters: (filters: Filters) => void;
  onClear: () => void;
}

/** The one search box with the category, key and tempo filters under it. */
export function SearchBar(props: SearchBarProps) {
  const { query, filters, keys, tempos, texts } = props;
  // A focused field that leaves the page (another section) gets no blur event in every engine;
  // the plug-in must still hear that no text field has the focus.
  const focused = useRef(false);
  useEffect(
    () => () => {
      if (focused.current) native.textInputBlurred();
    },
    [],
  );
  const active = query !== '' || filters.category !== '' || filters.key !== '' || filters.tempo !== 0;
  return (
    <div class="searchbar" role="search">
      <div class="search-field">
        <SearchIcon size={15} class="search-icon" />
        <input
          ref={props.inputRef}
          id="search"
          type="text"
          autoComplete="off"
          spellcheck={false}
          aria-label={texts.searchLabel}
          placeholder={texts.searchPlaceholder}
          value={query}
          onInput={(e) => props.onQuery((e.currentTarget as HTMLInputElement).value)}
          onFocus={() => {
            focused.current = true;
            native.textInputFocused();
          }}
          onBlur={() => {
            focused.current = false;
            native.textInputBlurred();
          }}
        />
        {active && (
          <button type="button" class="icon-button clear-button" aria-label={texts.clearFilters} title={texts.clearFilters} onClick={props.onClear}>
            <CloseIcon size={14} />
          </button>
        )}
      </div>
      <div class="filters">
        <select
          id="filter-category"
          aria-label={texts.filterCategory}
          value={filters.category}
          class={filters.category ? 'is-set' : ''}
          onChange={(e) => props.onFilters({ ...filters, category: (e.currentTarget as HTMLSelectElement).value })}
        >
          <option value="">{texts.anyCategory}</option>
          {CATEGORIES.map((c) => (
            <option value={c}>{formatCategory(c)}</option>
          ))}
        </select>
        <select
          id="filter-key"
          aria-label={texts.filterKey}
          value={filters.key}
          class={filters.key ? 'is-set' : ''}
          onChange={(e) => props.onFilters({ ...filters, key: (e.currentTarget as HTMLSelectElement).value })}
        >
          <option value="">{texts.anyKey}</option>
          {keys.map((k) => (
            <option value={k}>{formatKey(k)}</option>
          ))}
        </select>
        <select
          id="filter-tempo"
          aria-label={texts.filterTempo}
          value={String(filters.tempo || '')}
          class={filters.tempo ? 'is-set' : ''}
          onChange={(e) =>
            props.onFilters({ ...filters, tempo: Number((e.currentTarget as HTMLSelectElement).value) || 0 })
          }
        >
          <option value="">{texts.anyTempo}</option>
          {tempos.map((t) => (
            <option value={String(t)}>{texts.bpm(t)}</option>
          ))}
        </select>
      </div>
    </div>
  );
}
