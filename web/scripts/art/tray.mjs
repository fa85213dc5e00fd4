// The tray icon for Linux panels. Unlike the menu bar's template image (white, which the system
// tints), a panel shows this picture as it is, on light and dark panels alike: a cut gem whose
// facets are light (they stand out on a dark panel) inside a dark rim (which outlines it on a
// light one). Panels show it 16 to 48 px tall, so it is a few large flat facets and a thick rim.
import { el, path, svgDocument, Defs } from './svg.mjs';

const RIM = '#241a45';
const FACETS = { top: '#f3eeff', left: '#d2bdf8', right: '#a77be9', low: '#b995f0', foot: '#9262dd' };

/** The gem, drawn on a `size` x `size` transparent square. */
export function trayIcon(size) {
  const s = size / 64;
  const p = (x, y) => [x * s, y * s];
  const top = p(32, 3);
  const left = p(9, 21);
  const right = p(55, 21);
  const foot = p(32, 61);
  const crownL = p(22, 21);
  const crownR = p(42, 21);
  const table = p(32, 21);
  const facets = [
    [[left, top, crownL], FACETS.top],
    [[crownL, top, crownR], FACETS.left],
    [[crownR, top, right], FACETS.right],
    [[left, crownL, foot], FACETS.left],
    [[crownL, table, crownR, foot], FACETS.low],
    [[crownR, right, foot], FACETS.foot],
  ];
  let body = '';
  for (const [points, fill] of facets) body += el('path', { d: path(points), fill });
  // the girdle and the facet edges, thin, in the rim's colour
  const edges = [[left, right], [crownL, foot], [crownR, foot], [crownL, top], [crownR, top]];
  for (const [a, b] of edges) body += el('path', { d: path([a, b], false), stroke: RIM, 'stroke-width': 1.6 * s, 'stroke-opacity': 0.55, fill: 'none' });
  body += el('path', { d: path([top, right, foot, left]), fill: 'none', stroke: RIM, 'stroke-width': 4.5 * s, 'stroke-linejoin': 'round' });
  return svgDocument(size, size, new Defs(), body);
}
