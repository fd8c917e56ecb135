// Search in the canvas viewer: the query runs over the shown records in short
// slices so typing never stalls the page, restarts when the query, the case or
// the direction filters change, and steps through the hits.
import { computed, nextTick, ref, shallowRef, watch, type ComputedRef, type Ref } from 'vue';
import {
  recordsOfResults,
  SEARCH_DELAY_MS,
  SEARCH_SLICE_MS,
  SearchRun,
  searchCounter,
  type LogRecord,
  type SearchResult,
} from '@/pages/serialAssistant/canvasModel';

interface SearchContext {
  root: Ref<HTMLElement | null>;
  displayed: ComputedRef<readonly LogRecord[]>;
  showHex: () => boolean;
  requestDraw: () => void;
  /** Brings the record to the middle of the view. */
  reveal: (recordIndex: number) => void;
}

export function useCanvasSearch(ctx: SearchContext) {
  const searchInput = ref<HTMLInputElement | null>(null);
  const searchOpen = ref(false);
  const query = ref('');
  const matchCase = ref(false);
  const filterRx = ref(true);
  const filterTx = ref(true);
  const results = shallowRef<SearchResult[]>([]);
  const perRecord = shallowRef<Map<number, SearchResult[]>>(new Map());
  const resultCount = ref(0);
  const current = ref(-1);
  const capped = ref(false);
  let searchGeneration = 0;
  let searchTimer: ReturnType<typeof setTimeout> | null = null;

  const counterText = computed(() => searchCounter(current.value, resultCount.value, capped.value));
  const currentHit = () => (current.value >= 0 ? results.value[current.value] : null);
  /** A query is open and set: a changed record list or layout searches again. */
  const active = () => searchOpen.value && query.value !== '';

  function clearSearchResults(): void {
    searchGeneration++;
    results.value = [];
    perRecord.value = new Map();
    resultCount.value = 0;
    current.value = -1;
    capped.value = false;
    ctx.requestDraw();
  }

  function scheduleSearch(delay: number): void {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = null;
      runSearch();
    }, delay);
  }

  function runSearch(): void {
    const generation = ++searchGeneration;
    if (!query.value) {
      clearSearchResults();
      return;
    }
    const run = new SearchRun(ctx.displayed.value, {
      query: query.value,
      matchCase: matchCase.value,
      rx: filterRx.value,
      tx: filterTx.value,
      showHex: ctx.showHex(),
    });
    results.value = run.results;
    perRecord.value = run.perRecord;
    current.value = -1;
    capped.value = false;
    const slice = () => {
      if (generation !== searchGeneration) return;
      const started = performance.now();
      const done = run.step(() => performance.now() - started >= SEARCH_SLICE_MS);
      resultCount.value = run.results.length;
      if (!done) {
        searchTimer = setTimeout(slice, 0);
        return;
      }
      current.value = run.results.length > 0 ? 0 : -1;
      capped.value = run.capped;
      ctx.requestDraw();
    };
    slice();
  }

  watch([query, matchCase, filterRx, filterTx], () => scheduleSearch(SEARCH_DELAY_MS));

  function toggleFilter(dir: 'rx' | 'tx'): void {
    if (dir === 'rx') {
      if (filterRx.value && !filterTx.value) return;
      filterRx.value = !filterRx.value;
    } else {
      if (filterTx.value && !filterRx.value) return;
      filterTx.value = !filterTx.value;
    }
  }

  function moveResult(step: number): void {
    const total = results.value.length;
    if (total === 0) return;
    current.value = ((current.value < 0 ? (step > 0 ? -1 : 0) : current.value) + step + total) % total;
    ctx.reveal(results.value[current.value].recordIndex);
    ctx.requestDraw();
  }

  function onSearchKey(event: KeyboardEvent): void {
    if (event.key === 'Escape') closeSearch();
    else if (event.key === 'Enter') moveResult(event.shiftKey ? -1 : 1);
    else if (event.key === 'ArrowDown') moveResult(1);
    else if (event.key === 'ArrowUp') moveResult(-1);
    else return;
    event.preventDefault();
  }

  function openSearch(): void {
    searchOpen.value = true;
    void nextTick(() => {
      searchInput.value?.focus();
      searchInput.value?.select();
    });
  }

  function closeSearch(): void {
    searchOpen.value = false;
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = null;
    clearSearchResults();
    ctx.root.value?.focus({ preventScroll: true });
  }

  function clearQuery(): void {
    query.value = '';
    searchInput.value?.focus();
  }

  /** Forgets the query and its hits (the records it ran over are gone). */
  function reset(): void {
    clearSearchResults();
    query.value = '';
  }

  function getSearchResultLogs(): LogRecord[] {
    return recordsOfResults(ctx.displayed.value, results.value);
  }

  function dispose(): void {
    if (searchTimer) clearTimeout(searchTimer);
    searchGeneration++;
  }

  return {
    searchInput,
    searchOpen,
    query,
    matchCase,
    filterRx,
    filterTx,
    perRecord,
    counterText,
    currentHit,
    active,
    scheduleSearch,
    toggleFilter,
    moveResult,
    onSearchKey,
    openSearch,
    closeSearch,
    clearQuery,
    reset,
    getSearchResultLogs,
    dispose,
  };
}
