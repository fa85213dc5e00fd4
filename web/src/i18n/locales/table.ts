/** A translation table: groups of texts, at most three names deep. */
export interface LocaleTable {
  [name: string]: string | LocaleTable;
}
