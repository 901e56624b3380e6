import type { Ref } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import type { Texts } from '../i18n';
import { CATEGORIES, formatCategory } from '../library/music';
import { hasFilters, type Filters } from '../library/search';
import { SORT_KEYS, type SortKey } from '../library/sort';
import * as native from '../bridge/native';
import { CloseIcon, SearchIcon } from './Icons';
import { KeyOptions } from './Keys';

interface SearchBarProps {
  query: string;
  filters: Filters;
  /** null: the view has no sort. */
  sort: SortKey | null;
  keys: readonly string[];
  devices: readonly string[];
  hostBpm: number;
  texts: Texts;
  inputRef: Ref<HTMLInputElement>;
  onQuery: (query: string) => void;
  onFilters: (filters: Filters) => void;
  onSort: (sort: SortKey) => void;
  onClear: () => void;
}

const numberOf = (e: Event) => Math.max(0, Math.round(Number((e.currentTarget as HTMLInputElement).value) || 0));
const valueOf = (e: Event) => (e.currentTarget as HTMLSelectElement).value;
const checkedOf = (e: Event) => (e.currentTarget as HTMLInputElement).checked;

/** The one search box, the filters under it (categories, key, device, tempo range) and the sort. */
export function SearchBar(props: SearchBarProps) {
  const { query, filters: f, sort, keys, devices, hostBpm, texts } = props;
  // A focused field that leaves the page (another section) gets no blur event in every engine;
  // the plug-in must still hear that no text field has the focus.
  const focused = useRef(0);
  useEffect(
    () => () => {
      if (focused.current > 0) native.textInputBlurred();
    },
    [],
  );
  const textField = {
    onFocus: () => {
      focused.current++;
      native.textInputFocused();
    },
    onBlur: () => {
      focused.current--;
      native.textInputBlurred();
    },
  };
  const set = (change: Partial<Filters>) => props.onFilters({ ...f, ...change });
  const toggleCategory = (c: string, on: boolean) =>
    set({ categories: CATEGORIES.filter((x) => (x === c ? on : f.categories.includes(x))) });
  const active = query !== '' || hasFilters(f);
  return (
    <div class="searchbar" role="search">
      <div class="search-row">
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
            {...textField}
          />
          {active && (
            <button type="button" class="icon-button clear-button" aria-label={texts.clearFilters} title={texts.clearFilters} onClick={props.onClear}>
              <CloseIcon size={14} />
            </button>
          )}
        </div>
        {sort && (
          <select id="sort" aria-label={texts.sortLabel} value={sort} onChange={(e) => props.onSort(valueOf(e) as SortKey)}>
            {SORT_KEYS.map((k) => (
              <option value={k}>{texts.sortNames[k]}</option>
            ))}
          </select>
        )}
      </div>
      <div class="filters">
        <details class={'multi' + (f.categories.length ? ' is-set' : '')} id="filter-categories">
          <summary aria-label={texts.filterCategory + ': ' + texts.categoriesSummary(f.categories.map(formatCategory).join(', '))}>
            {texts.categoriesSummary(f.categories.map(formatCategory).join(', '))}
          </summary>
          <div class="multi-options">
            {CATEGORIES.map((c) => (
              <label>
                <input type="checkbox" name="category" value={c} checked={f.categories.includes(c)} onChange={(e) => toggleCategory(c, checkedOf(e))} />
                {formatCategory(c)}
              </label>
            ))}
          </div>
        </details>
        <select id="filter-key" aria-label={texts.filterKey} value={f.key} class={f.key ? 'is-set' : ''} onChange={(e) => set({ key: valueOf(e) })}>
          <option value="">{texts.anyKey}</option>
          <KeyOptions keys={keys} texts={texts} />
        </select>
        <select id="filter-device" aria-label={texts.filterDevice} value={f.device} class={f.device ? 'is-set' : ''} onChange={(e) => set({ device: valueOf(e) })}>
          <option value="">{texts.anyDevice}</option>
          {devices.map((d) => (
            <option value={d}>{d}</option>
          ))}
        </select>
      </div>
      {f.key && (
        <div class="filters filter-options">
          <label>
            <input id="key-compatible" type="checkbox" checked={f.compatible} onChange={(e) => set({ compatible: checkedOf(e) })} />
            {texts.compatibleKeys}
          </label>
          <label>
            <input id="key-keyless" type="checkbox" checked={f.keepKeyless} onChange={(e) => set({ keepKeyless: checkedOf(e) })} />
            {texts.keepKeyless}
          </label>
        </div>
      )}
      <div class="filters tempo-filters">
        <input
          id="tempo-min"
          type="number"
          min={0}
          max={999}
          placeholder="BPM"
          aria-label={texts.tempoFrom}
          class={f.tempoMin ? 'is-set' : ''}
          value={f.tempoMin || ''}
          onInput={(e) => set({ tempoMin: numberOf(e) })}
          {...textField}
        />
        <span aria-hidden="true">–</span>
        <input
          id="tempo-max"
          type="number"
          min={0}
          max={999}
          placeholder="BPM"
          aria-label={texts.tempoTo}
          class={f.tempoMax ? 'is-set' : ''}
          value={f.tempoMax || ''}
          onInput={(e) => set({ tempoMax: numberOf(e) })}
          {...textField}
        />
        <label class="check">
          <input id="tempo-half-double" type="checkbox" checked={f.halfDouble} onChange={(e) => set({ halfDouble: checkedOf(e) })} />
          {texts.halfDouble}
        </label>
        <button
          type="button"
          id="tempo-host"
          class="chip"
          disabled={hostBpm <= 0}
          aria-pressed={hostBpm > 0 && f.tempoMin === hostBpm && f.tempoMax === hostBpm}
          onClick={() => set({ tempoMin: hostBpm, tempoMax: hostBpm })}
        >
          {texts.hostTempo(hostBpm)}
        </button>
      </div>
    </div>
  );
}
