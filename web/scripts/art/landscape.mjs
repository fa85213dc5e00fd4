// Landscape pieces: skies, stars, glows, clouds, mountain ranges lit from one side, forests and
// mist. Every function takes the picture's Defs and returns SVG text.
import { el, mix, n, path } from './svg.mjs';

/**
 * A ridge line: midpoint displacement over [x0, x1] around `base`, plus shaped peaks
 * ({ x, h, w, sharp }) placed where a composition wants them. Returns points left to right.
 */
export function ridge(rng, { x0, x1, base, amp, rough = 0.55, levels = 8, peaks = [] }) {
  const count = 2 ** levels;
  const ys = new Float64Array(count + 1);
  ys[0] = rng.range(-amp, amp) * 0.5;
  ys[count] = rng.range(-amp, amp) * 0.5;
  for (let step = count, scale = amp; step > 1; step /= 2, scale *= rough) {
    for (let i = step / 2; i < count; i += step) ys[i] = (ys[i - step / 2] + ys[i + step / 2]) / 2 + rng.range(-scale, scale);
  }
  const points = [];
  for (let i = 0; i <= count; i++) {
    const x = x0 + ((x1 - x0) * i) / count;
    let y = base + ys[i];
    for (const p of peaks) {
      const d = Math.abs(x - p.x) / p.w;
      if (d < 1) y -= p.h * (1 - d) ** (p.sharp ?? 1.6);
    }
    points.push([x, y]);
  }
  return points;
}

/**
 * A crag: a rock pillar with a flat top of half-width `plateau` around x (where a castle can
 * stand), cliffs falling from its rim and flattening towards its foot. Returns its outline.
 */
export function crag(rng, { x, base, topY, footY, plateau }) {
  const count = 96;
  const noise = ridge(rng, { x0: 0, x1: 1, base: 0, amp: (footY - topY) * 0.1, rough: 0.7, levels: 7 });
  const pts = [];
  for (let i = 0; i <= count; i++) {
    const px = x - base + (2 * base * i) / count;
    const d = Math.abs(px - x);
    const t = Math.min(1, Math.max(0, (d - plateau) / (base - plateau)));
    const jag = noise[Math.round((i / count) * (noise.length - 1))][1] * (d < plateau ? 0.08 : Math.min(1, t * 4));
    pts.push([px, topY + (footY - topY) * t ** 0.55 + jag]);
  }
  return pts;
}

/** Fractures down a rock face: long thin wedges, lighter on the side facing the light. */
export function fractures(defs, rng, outline, { count, bottomY, light, color, opacity }) {
  const x0 = outline[0][0];
  const x1 = outline[outline.length - 1][0];
  let out = '';
  for (let k = 0; k < count; k++) {
    const x = x0 + (x1 - x0) * ((k + rng.range(0.2, 0.8)) / count);
    const y = heightAt(outline, x);
    const w = (x1 - x0) * rng.range(0.015, 0.05);
    const len = (bottomY - y) * rng.range(0.4, 0.9);
    const lean = -light * w * rng.range(0.5, 2);
    const shape = [[x - w, y], [x + w, y], [x + w * 0.2 + lean, y + len], [x - w * 0.2 + lean, y + len]];
    const lit = (light > 0 ? x > (x0 + x1) / 2 : x < (x0 + x1) / 2) ? 1 : 0.35;
    out += el('path', { d: path(shape), fill: defs.linear(0, y, 0, y + len, [[0, color, opacity * lit], [1, color, 0]]) });
  }
  return out;
}

/** The height of a ridge at x, interpolated between its points. */
export function heightAt(points, x) {
  if (x <= points[0][0]) return points[0][1];
  for (let i = 1; i < points.length; i++) {
    if (x <= points[i][0]) {
      const [xa, ya] = points[i - 1];
      const [xb, yb] = points[i];
      return ya + ((yb - ya) * (x - xa)) / (xb - xa);
    }
  }
  return points[points.length - 1][1];
}

export const ridgeArea = (points, bottom) => [
  [points[0][0], bottom],
  ...points,
  [points[points.length - 1][0], bottom],
];

/**
 * A mountain range: a vertical gradient from `top` (its lit, hazy crest) to `bottom`; facets on
 * the side facing the light (`light` = 1 for light from the right, -1 from the left); an
 * optional snow cap and a rim of light along the crest.
 */
export function range(defs, rng, points, { top, bottom, bottomY, light = 1, facet = 0.18, facetColor = '#ffffff', snow, rim, cracks = 0 }) {
  const minY = Math.min(...points.map((p) => p[1]));
  const area = path(ridgeArea(points, bottomY));
  let out = el('path', { d: area, fill: defs.linear(0, minY, 0, bottomY, [[0, top], [1, bottom]]) });
  const clip = defs.clip(el('path', { d: area }));
  let inner = '';

  // Facets: from each summit, a shaded spine runs down to the valley on the lit side; the slope
  // between them catches the light.
  const peaks = summits(points, (bottomY - minY) * 0.04);
  for (const i of peaks) {
    const [px, py] = points[i];
    let j = i;
    while (points[j + light] && points[j + light][1] >= points[j][1] - 1e-9) j += light;
    if (j === i) continue;
    const [vx, vy] = points[j];
    const depth = (bottomY - py) * rng.range(0.45, 0.8);
    const spine = [];
    const steps = 6;
    for (let s = steps; s >= 0; s--) {
      const t = s / steps;
      spine.push([px + (vx - px) * 0.35 * t + rng.range(-1, 1) * depth * 0.03 * t, py + depth * t]);
    }
    const slope = light > 0 ? points.slice(i, j + 1) : points.slice(j, i + 1).reverse();
    const shape = [...slope, [vx, py + depth], ...spine];
    inner += el('path', {
      d: path(shape),
      fill: defs.linear(0, py, 0, py + depth, [[0, facetColor, facet], [1, facetColor, 0]]),
    });
  }
  if (snow) {
    // A ragged snow line a little below each summit.
    const line = points.map(([x, y]) => [x, y + snow.depth * (0.6 + 0.4 * Math.sin(x * 0.013) * Math.cos(x * 0.0051))]);
    const cap = [...points, ...line.reverse()];
    inner += el('path', { d: path(cap), fill: defs.linear(0, minY, 0, minY + snow.depth * 2.2, [[0, snow.color, 0.9], [1, snow.color, 0]]) });
  }
  if (cracks) inner += fractures(defs, rng, points, { count: cracks, bottomY, light, color: facetColor, opacity: facet * 1.4 });
  if (inner) out += el('g', { 'clip-path': clip }, inner);
  if (rim) {
    out += el('path', {
      d: path(points, false),
      fill: 'none',
      stroke: defs.linear(rim.x0, 0, rim.x1, 0, [[0, rim.color, 0], [1, rim.color, rim.opacity ?? 0.8]]),
      'stroke-width': rim.width,
      'stroke-linejoin': 'round',
    });
  }
  return out;
}

function summits(points, prominence) {
  const out = [];
  for (let i = 1; i < points.length - 1; i++) {
    const y = points[i][1];
    if (!(y <= points[i - 1][1] && y < points[i + 1][1])) continue;
    // keep only summits that stand out from their neighbourhood
    let left = i;
    while (left > 0 && points[left - 1][1] >= y) left--;
    let right = i;
    while (right < points.length - 1 && points[right + 1][1] >= y) right++;
    const l = Math.max(...points.slice(Math.max(0, left - 8), i).map((p) => p[1]), y);
    const r = Math.max(...points.slice(i + 1, right + 9).map((p) => p[1]), y);
    if (Math.min(l, r) - y >= prominence) out.push(i);
  }
  return out;
}

/** A band of haze: transparent above, `color` at `opacity` around `y`, fading below. */
export function mist(defs, width, y, height, color, opacity) {
  return el('rect', {
    x: 0,
    y: y - height / 2,
    width,
    height,
    fill: defs.linear(0, y - height / 2, 0, y + height / 2, [[0, color, 0], [0.5, color, opacity], [1, color, 0]]),
  });
}

/** Soft clouds: clusters of ellipses, brighter on the side facing the light. */
export function clouds(defs, rng, { count, x0, x1, y0, y1, size, color, lit, light = 1, opacity = 0.5 }) {
  let out = '';
  for (let c = 0; c < count; c++) {
    const cx = rng.range(x0, x1);
    const cy = rng.range(y0, y1);
    const w = size * rng.range(0.6, 1.4);
    const puffs = 3 + Math.floor(rng() * 4);
    for (let p = 0; p < puffs; p++) {
      const x = cx + rng.range(-0.5, 0.5) * w;
      const y = cy + rng.range(-0.08, 0.08) * w;
      const rx = w * rng.range(0.25, 0.5);
      const ry = rx * rng.range(0.12, 0.22);
      const fill = defs.radial(x + light * rx * 0.35, y - ry * 0.4, rx, [
        [0, mix(color, lit, 0.7), opacity],
        [0.55, color, opacity * 0.6],
        [1, color, 0],
      ], { ry: ry * 1.6 });
      out += el('ellipse', { cx: x, cy: y, rx, ry, fill });
    }
  }
  return out;
}

/** Stars thinning out towards the horizon. */
export function stars(rng, { count, width, y0, y1, radius, color = '#f4f0ff' }) {
  let out = '';
  for (let i = 0; i < count; i++) {
    const t = rng() ** 1.8; // more stars high in the sky
    const y = y0 + (y1 - y0) * t;
    const r = radius * rng.range(0.45, 1) * (rng() < 0.06 ? 1.8 : 1);
    out += el('circle', { cx: rng() * width, cy: y, r, fill: color, 'fill-opacity': n((1 - t) * rng.range(0.35, 0.95)) });
  }
  return out;
}

/** A round glow (sun, moon halo, fire). */
export function glow(defs, cx, cy, r, color, opacity, { ry } = {}) {
  return el('ellipse', {
    cx,
    cy,
    rx: r,
    ry: ry ?? r,
    fill: defs.radial(cx, cy, r, [[0, color, opacity], [0.35, color, opacity * 0.45], [1, color, 0]], { ry }),
  });
}

/** A moon with a faint halo and soft maria. */
export function moon(defs, rng, cx, cy, r, { color = '#f3ecff', shade = '#c9bde8', halo = '#b9a6ff' } = {}) {
  let out = glow(defs, cx, cy, r * 6, halo, 0.22);
  out += glow(defs, cx, cy, r * 2.2, halo, 0.35);
  out += el('circle', { cx, cy, r, fill: defs.radial(cx - r * 0.3, cy - r * 0.35, r * 1.4, [[0, color], [1, shade]]) });
  for (let i = 0; i < 5; i++) {
    const a = rng() * Math.PI * 2;
    const d = r * rng.range(0.1, 0.6);
    out += el('circle', { cx: cx + Math.cos(a) * d, cy: cy + Math.sin(a) * d, r: r * rng.range(0.12, 0.28), fill: shade, 'fill-opacity': 0.35 });
  }
  return out;
}

/** A pine silhouette as a polygon standing on (x, y). */
export function pine(rng, x, y, h) {
  const tiers = 4 + Math.floor(rng() * 3);
  const w = h * rng.range(0.28, 0.36);
  const left = [];
  const right = [];
  for (let t = 0; t < tiers; t++) {
    const top = y - h + (h * 0.85 * t) / tiers;
    const bottom = y - h + (h * 0.85 * (t + 1)) / tiers + h * 0.04;
    const spread = (w * (t + 1)) / tiers;
    const inset = spread * 0.45;
    left.push([x - inset * (t ? 1 : 0), top], [x - spread, bottom]);
    right.push([x + inset * (t ? 1 : 0), top], [x + spread, bottom]);
  }
  const trunk = h * 0.035;
  const pts = [[x, y - h], ...right.slice(1), [x + trunk, y - h * 0.11], [x + trunk, y + h * 0.05], [x - trunk, y + h * 0.05], [x - trunk, y - h * 0.11], ...left.slice(1).reverse()];
  return path(pts);
}

/** A forest: a ridge with pines standing along it, filled as one shape. */
export function forest(defs, rng, points, { bottomY, top, bottom, density, height, light, lightColor = '#ffffff', lightOpacity = 0.12 }) {
  let d = path(ridgeArea(points, bottomY));
  const x0 = points[0][0];
  const x1 = points[points.length - 1][0];
  for (let x = x0; x < x1; x += density * rng.range(0.35, 1.1)) {
    const h = height * rng.range(0.55, 1.15);
    d += pine(rng, x, heightAt(points, x) + h * 0.12, h);
  }
  const minY = Math.min(...points.map((p) => p[1])) - height;
  let out = el('path', { d, fill: defs.linear(0, minY, 0, bottomY, [[0, top], [1, bottom]]) });
  if (light) {
    // light grazing the forest from one side
    out += el('path', {
      d,
      fill: defs.linear(light.x0, 0, light.x1, 0, [[0, lightColor, 0], [1, lightColor, lightOpacity]]),
    });
  }
  return out;
}
