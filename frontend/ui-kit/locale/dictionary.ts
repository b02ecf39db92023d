// The shape of a locale dictionary: five sections; the counting keys are functions of their numbers.

export interface CommonCopy {
  clear: string;
  close: string;
  retry: string;
  reset: string;
  save: string;
  previous: string;
  next: string;
  loading: string;
  noData: string;
  noOptions: string;
  selectValue: string;
  selectEntity: string;
  search: string;
  dismissNotification: string;
  openNavigation: string;
  closeNavigation: string;
  primaryNavigation: string;
  send: string;
  voice: string;
  cancelRecording: string;
  openCalendar: string;
  resizeColumn: string;
  commandPaletteResults: string;
  clearRange: string;
  clearSelectedValues: string;
  details: string;
  decrease: string;
  increase: string;
  compare: string;
  from: string;
  to: string;
  scrollTabsLeft: string;
  scrollTabsRight: string;
  selectedCount: (count: number) => string;
}

export interface TableCopy {
  selectAllRows: string;
  selectRow: string;
  clearSelection: string;
  selected: (count: number) => string;
  shownOfTotal: (shown: number, total: number) => string;
  unableToLoad: string;
  loadingRows: string;
  expandRow: string;
  collapseRow: string;
  moveColumnLeft: string;
  moveColumnRight: string;
  columnSettings: string;
}

export interface FiltersCopy {
  active: (count: number) => string;
  advanced: string;
  pageSize: string;
  saveView: string;
  visibleFilters: string;
  savedFilters: string;
}

export interface CommandCopy {
  title: string;
  description: string;
  placeholder: string;
  empty: string;
  recent: string;
  group: string;
}

export interface DatesCopy {
  today: string;
  week: string;
  month: string;
  quickPeriods: string;
}

export interface LocaleCopy {
  common: CommonCopy;
  table: TableCopy;
  filters: FiltersCopy;
  command: CommandCopy;
  dates: DatesCopy;
}

/** Overrides laid over a dictionary section by section, key by key. */
export type LocaleCopyOverrides = { [S in keyof LocaleCopy]?: Partial<LocaleCopy[S]> };

export const LOCALE_SECTIONS = ['common', 'table', 'filters', 'command', 'dates'] as const;
