// Plain texts made from an article for its card and the reader.

const REFERENCES: Record<string, string> = { nbsp: ' ', amp: '&', lt: '<', gt: '>', quot: '"' };

/**
 * The article as one line of plain text: tags become spaces, five character references are decoded
 * in a single pass (so "&amp;lt;" stays "&lt;"), white space runs collapse, the ends are trimmed.
 */
export function articleSummaryText(html: string): string {
  return html
    .replace(/<[^>]*>/g, ' ')
    .replace(/&(nbsp|amp|lt|gt|quot);/gi, (_, name: string) => REFERENCES[name.toLowerCase()])
    .replace(/\s+/g, ' ')
    .trim();
}

// Both formats follow the web view's own locale, not the page's language.
const cardFormat = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' });
const readerFormat = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'long', day: 'numeric' });

function parseDate(text: string): Date | null {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Month and day for a card's badge; empty when the text is not a date. */
export function cardDate(createdAt: string): string {
  const date = parseDate(createdAt);
  return date ? cardFormat.format(date) : '';
}

/** Year, month and day for the reader; the raw text when it is not a date. */
export function readerDate(createdAt: string): string {
  const date = parseDate(createdAt);
  return date ? readerFormat.format(date) : createdAt;
}
