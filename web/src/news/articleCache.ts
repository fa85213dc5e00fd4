// Cleaned article bodies made ahead of time, so that opening the reader only copies nodes. The
// cleaning of a long article takes longer than a frame; it runs while the page is idle, one
// article per turn, for the cards on screen only.
import { sanitizeArticle } from './sanitizeArticle';

const cleaned = new Map<string, DocumentFragment>();

const idle: (fn: () => void) => number =
  typeof window.requestIdleCallback === 'function' ? (fn) => window.requestIdleCallback(fn) : (fn) => window.setTimeout(fn, 0);
const cancelIdle: (id: number) => void =
  typeof window.cancelIdleCallback === 'function' ? (id) => window.cancelIdleCallback(id) : (id) => window.clearTimeout(id);

/** Keeps the cleaned bodies of these articles (and no others) ready; gives the function that stops. */
export function prepareArticles(bodies: readonly string[]): () => void {
  const wanted = new Set(bodies);
  for (const html of cleaned.keys()) if (!wanted.has(html)) cleaned.delete(html);
  const queue = bodies.filter((html) => !cleaned.has(html));
  let pending = 0;
  const next = () => {
    const html = queue.shift();
    if (html === undefined) return;
    if (!cleaned.has(html)) cleaned.set(html, sanitizeArticle(html));
    pending = idle(next);
  };
  pending = idle(next);
  return () => cancelIdle(pending);
}

/** The cleaned body of an article; it is kept for later openings, so the page takes copies of it. */
export function articleNodes(html: string): DocumentFragment {
  let nodes = cleaned.get(html);
  if (!nodes) {
    nodes = sanitizeArticle(html);
    cleaned.set(html, nodes);
  }
  return nodes;
}
