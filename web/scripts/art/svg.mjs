// Small helpers for writing the artwork as SVG text: numbers, paths, gradients and a seeded
// random source, so that every build draws exactly the same pictures.

/** A number with at most three decimals (offsets and opacities need them; pixels do not mind). */
export const n = (v) => (Math.round(v * 1000) / 1000).toString();

/** A closed or open path through points [[x, y], ...]. */
export function path(points, close = true) {
  let d = `M${n(points[0][0])} ${n(points[0][1])}`;
  for (let i = 1; i < points.length; i++) d += `L${n(points[i][0])} ${n(points[i][1])}`;
  return close ? `${d}Z` : d;
}

/** Attributes from an object, skipping undefined values. */
export function attrs(o) {
  return Object.entries(o)
    .filter(([, v]) => v !== undefined)
    .map(([k, v]) => ` ${k}="${typeof v === 'number' ? n(v) : v}"`)
    .join('');
}

export const el = (name, o, body) => (body === undefined ? `<${name}${attrs(o)}/>` : `<${name}${attrs(o)}>${body}</${name}>`);

/** Gradient stops from [[offset, colour, opacity?], ...]. */
const stops = (list) =>
  list.map(([offset, color, opacity = 1]) => el('stop', { offset, 'stop-color': color, 'stop-opacity': opacity })).join('');

/**
 * Collects the definitions (gradients, clip paths, filters) of one picture and hands out ids.
 */
export class Defs {
  #items = [];
  #next = 0;

  id(prefix) {
    return `${prefix}${this.#next++}`;
  }

  /** A linear gradient in picture coordinates from (x1, y1) to (x2, y2); returns its url(). */
  linear(x1, y1, x2, y2, list) {
    const id = this.id('l');
    this.#items.push(el('linearGradient', { id, gradientUnits: 'userSpaceOnUse', x1, y1, x2, y2 }, stops(list)));
    return `url(#${id})`;
  }

  /** A radial gradient around (cx, cy); ry and rotation make it an ellipse. */
  radial(cx, cy, r, list, { ry, rotate = 0 } = {}) {
    const id = this.id('r');
    const sy = ry === undefined ? 1 : ry / r;
    const transform =
      sy !== 1 || rotate ? `translate(${n(cx)} ${n(cy)}) rotate(${n(rotate)}) scale(1 ${sy}) translate(${n(-cx)} ${n(-cy)})` : undefined;
    this.#items.push(
      el('radialGradient', { id, gradientUnits: 'userSpaceOnUse', cx, cy, r, gradientTransform: transform }, stops(list)),
    );
    return `url(#${id})`;
  }

  clip(body) {
    const id = this.id('c');
    this.#items.push(el('clipPath', { id }, body));
    return `url(#${id})`;
  }

  blur(std) {
    const id = this.id('b');
    this.#items.push(
      el('filter', { id, x: '-50%', y: '-50%', width: '200%', height: '200%' }, el('feGaussianBlur', { stdDeviation: std })),
    );
    return `url(#${id})`;
  }

  toString() {
    return `<defs>${this.#items.join('')}</defs>`;
  }
}

export function svgDocument(width, height, defs, body) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">${defs}${body}</svg>`;
}

/** A small, fast, seeded random source (mulberry32). */
export function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.range = (lo, hi) => lo + (hi - lo) * next();
  next.pick = (list) => list[Math.floor(next() * list.length)];
  return next;
}

/** Colour helpers on "#rrggbb" texts. */
const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
const toHex = (rgb) => `#${rgb.map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0')).join('')}`;
export const mix = (a, b, t) => {
  const x = hex(a);
  const y = hex(b);
  return toHex(x.map((v, i) => v + (y[i] - v) * t));
};
