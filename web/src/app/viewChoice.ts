/** The toast view for `?view=toast` (first value, exact) or "toast" anywhere in the fragment. */
export function isToastView(href: string): boolean {
  const url = new URL(href);
  return url.searchParams.get('view') === 'toast' || url.hash.includes('toast');
}
