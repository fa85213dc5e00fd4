// Buildings drawn as lit silhouettes: towers with conical roofs, a castle around a crystal spire,
// town houses and a smithy with its forge glow. Light comes from the right when `light` is 1 and
// from the left when it is -1.
import { el, mix, path } from './svg.mjs';
import { glow } from './landscape.mjs';

/** A horizontal gradient that makes a flat front read as a rounded, side-lit body. */
function sideLit(defs, x, w, dark, lit, light) {
  const stopsRight = [[0, mix(dark, '#000000', 0.25)], [0.5, dark], [0.82, mix(dark, lit, 0.45)], [1, mix(dark, lit, 0.8)]];
  const stops = light > 0 ? stopsRight : stopsRight.map(([o, c]) => [1 - o, c]).reverse();
  return defs.linear(x, 0, x + w, 0, stops);
}

/** A conical roof over [x, x + w] standing on y, its lit half brighter. */
function roof(defs, x, y, w, h, dark, lit, light) {
  const tip = [x + w / 2, y - h];
  const overhang = w * 0.12;
  const left = [x - overhang, y];
  const right = [x + w + overhang, y];
  const mid = [x + w / 2 + light * w * 0.08, y];
  const shadowSide = light > 0 ? [left, tip, mid] : [mid, tip, right];
  const litSide = light > 0 ? [mid, tip, right] : [left, tip, mid];
  return (
    el('path', { d: path(shadowSide), fill: mix(dark, '#000000', 0.2) }) +
    el('path', { d: path(litSide), fill: defs.linear(0, y - h, 0, y, [[0, mix(dark, lit, 0.75)], [1, mix(dark, lit, 0.35)]]) })
  );
}

/** Crenellations along the top of a wall from x0 to x1 at y. */
function merlons(x0, x1, y, size, fill) {
  let d = '';
  for (let x = x0; x + size <= x1; x += size * 2) d += path([[x, y], [x, y - size], [x + size, y - size], [x + size, y]]);
  return el('path', { d, fill });
}

/** Small arched windows in a column, some of them lit. */
function windows(defs, rng, x, top, bottom, size, lights, chance) {
  let out = '';
  for (let y = top; y + size * 1.6 <= bottom; y += size * 3.2) {
    if (rng() > chance) continue;
    const w = size;
    const h = size * 1.6;
    const d = `M${x - w / 2} ${y + h}V${y + w / 2}A${w / 2} ${w / 2} 0 0 1 ${x + w / 2} ${y + w / 2}V${y + h}Z`;
    out += glow(defs, x, y + h / 2, size * 3, lights, 0.35);
    out += el('path', { d, fill: lights });
  }
  return out;
}

function tower(defs, rng, { x, baseY, w, h, roofH, dark, lit, lights, light, windowChance = 0.7, flag }) {
  const left = x - w / 2;
  const top = baseY - h;
  let out = el('rect', { x: left, y: top, width: w, height: h, fill: sideLit(defs, left, w, dark, lit, light) });
  // a ledge under the roof
  out += el('rect', { x: left - w * 0.08, y: top, width: w * 1.16, height: w * 0.09, fill: mix(dark, lit, 0.25) });
  out += windows(defs, rng, x, top + w * 0.35, baseY - w * 0.4, Math.max(2, w * 0.16), lights, windowChance);
  out += roof(defs, left, top, w, roofH, dark, lit, light);
  if (flag) {
    const px = x;
    const py = top - roofH;
    const pole = roofH * 0.45;
    out += el('path', { d: path([[px - w * 0.015, py], [px - w * 0.015, py - pole], [px + w * 0.015, py - pole], [px + w * 0.015, py]]), fill: dark });
    const f = pole * 0.42;
    out += el('path', { d: path([[px, py - pole], [px - light * f * 1.4, py - pole + f * 0.25], [px - light * f * 1.1, py - pole + f * 0.55], [px, py - pole + f * 0.6]]), fill: flag });
  }
  return out;
}

/** A glowing crystal (a long faceted diamond) centred on (x, y). */
export function crystalGem(defs, x, y, w, h, { core = '#e9e4ff', edge = '#8b90ff', deep = '#844acb', glowColor = '#b9a6ff', glowSize = 6 } = {}) {
  let out = glow(defs, x, y, w * glowSize, glowColor, 0.55);
  out += glow(defs, x, y, w * 1.8, core, 0.6);
  const top = [x, y - h / 2];
  const bottom = [x, y + h / 2];
  const left = [x - w / 2, y - h * 0.08];
  const right = [x + w / 2, y - h * 0.08];
  const mid = [x + w * 0.08, y - h * 0.02];
  out += el('path', { d: path([top, left, mid]), fill: edge });
  out += el('path', { d: path([top, mid, right]), fill: core });
  out += el('path', { d: path([left, bottom, mid]), fill: deep });
  out += el('path', { d: path([mid, bottom, right]), fill: edge });
  return out;
}

/**
 * The castle of Brimvale: a keep crowned by a crystal spire, inner and outer towers, curtain
 * walls with crenellations, lit windows and banners. `s` is the size of one unit in pixels; the
 * castle stands on (x, baseY) and is about 330 units tall and 380 wide.
 */
export function castle(defs, rng, { x, baseY, s, dark, lit, lights = '#ffcf7a', light = 1, flag = '#ff6bda', crystal = true }) {
  const common = { dark, lit, lights, light };
  let out = '';
  // curtain walls
  const wallTop = baseY - 78 * s;
  out += el('rect', { x: x - 170 * s, y: wallTop, width: 340 * s, height: 90 * s, fill: sideLit(defs, x - 170 * s, 340 * s, dark, lit, light) });
  out += merlons(x - 170 * s, x + 170 * s, wallTop, 9 * s, dark);
  // a gabled great hall behind the keep's lit side
  const hx = x + light * 55 * s;
  out += el('rect', { x: hx - 55 * s, y: baseY - 130 * s, width: 110 * s, height: 60 * s, fill: sideLit(defs, hx - 55 * s, 110 * s, dark, lit, light) });
  out += roof(defs, hx - 55 * s, baseY - 130 * s, 110 * s, 48 * s, dark, lit, light);
  // outer and inner towers, then the keep in front
  out += tower(defs, rng, { ...common, x: x - 160 * s, baseY: baseY + 10 * s, w: 36 * s, h: 125 * s, roofH: 50 * s, flag });
  out += tower(defs, rng, { ...common, x: x + 165 * s, baseY: baseY + 10 * s, w: 38 * s, h: 140 * s, roofH: 54 * s, flag });
  out += tower(defs, rng, { ...common, x: x - 78 * s, baseY, w: 44 * s, h: 175 * s, roofH: 66 * s });
  out += tower(defs, rng, { ...common, x: x + 92 * s, baseY, w: 40 * s, h: 160 * s, roofH: 62 * s, flag });
  out += tower(defs, rng, { ...common, x, baseY, w: 66 * s, h: 225 * s, roofH: 70 * s, windowChance: 0.9 });
  // a gate with warm light
  out += glow(defs, x, baseY - 10 * s, 42 * s, lights, 0.45, { ry: 28 * s });
  out += el('path', { d: `M${x - 14 * s} ${baseY + 6 * s}V${baseY - 22 * s}A${14 * s} ${14 * s} 0 0 1 ${x + 14 * s} ${baseY - 22 * s}V${baseY + 6 * s}Z`, fill: lights });
  if (crystal) {
    const spireTop = baseY - 225 * s - 70 * s;
    out += el('rect', { x: x - 2.5 * s, y: spireTop - 26 * s, width: 5 * s, height: 28 * s, fill: dark });
    out += crystalGem(defs, x, spireTop - 44 * s, 20 * s, 44 * s, { glowSize: 9 });
  }
  return out;
}

/** A town house: walls, a steep gabled roof, a chimney and some lit windows. */
export function house(defs, rng, { x, baseY, w, h, roofH, dark, lit, lights, light }) {
  let out = el('rect', { x, y: baseY - h, width: w, height: h + 4, fill: sideLit(defs, x, w, dark, lit, light) });
  // timber beams
  out += el('rect', { x, y: baseY - h * 0.55, width: w, height: Math.max(2, h * 0.035), fill: mix(dark, '#000000', 0.3) });
  const chimneyX = x + w * (light > 0 ? 0.22 : 0.68);
  out += el('rect', { x: chimneyX, y: baseY - h - roofH * 0.85, width: w * 0.1, height: roofH * 0.6, fill: mix(dark, lit, 0.2) });
  out += roof(defs, x, baseY - h, w, roofH, dark, lit, light);
  const cols = Math.max(1, Math.round(w / (h * 0.45)));
  for (let c = 0; c < cols; c++) {
    for (const row of [0.25, 0.62]) {
      if (rng() > 0.55) continue;
      const wx = x + (w * (c + 0.5)) / cols;
      const wy = baseY - h + h * row;
      const size = Math.min(w / cols, h) * 0.22;
      out += glow(defs, wx, wy, size * 3.2, lights, 0.3);
      out += el('rect', { x: wx - size / 2, y: wy - size * 0.7, width: size, height: size * 1.4, fill: lights });
    }
  }
  return out;
}

/**
 * The smithy: a broad hall with a forge glowing through its open door, a tall chimney sending up
 * sparks and a plume of smoke that drifts away from the light.
 */
export function smithy(defs, rng, { x, baseY, s, dark, lit, fire = '#ff9a3d', light, smoke = '#8a7bb8' }) {
  let out = '';
  // smoke plume: rising puffs, widening and fading
  const chimneyX = x + 70 * s;
  const chimneyTop = baseY - 260 * s;
  for (let i = 0; i < 16; i++) {
    const t = i / 15;
    const px = chimneyX - light * t * 520 * s + Math.sin(t * 5) * 30 * s;
    const py = chimneyTop - 30 * s - t * 330 * s;
    const r = (30 + t * 150) * s;
    out += el('ellipse', {
      cx: px,
      cy: py,
      rx: r,
      ry: r * 0.6,
      fill: defs.radial(px, py, r, [[0, mix(smoke, fire, 0.35 * (1 - t)), 0.42 * (1 - t * 0.7)], [1, smoke, 0]], { ry: r * 0.6 }),
    });
  }
  // glow around the chimney's mouth and the sparks above it
  out += glow(defs, chimneyX, chimneyTop, 120 * s, fire, 0.5);
  for (let i = 0; i < 40; i++) {
    const t = rng();
    const sx = chimneyX - light * t * 160 * s + rng.range(-40, 40) * s;
    const sy = chimneyTop - t * 300 * s - rng() * 20 * s;
    out += el('circle', { cx: sx, cy: sy, r: rng.range(2.5, 5) * s, fill: mix(fire, '#fff2c2', rng()), 'fill-opacity': (1 - t) * 0.9 + 0.1 });
  }
  out += el('rect', { x: chimneyX - 18 * s, y: chimneyTop, width: 36 * s, height: 200 * s, fill: sideLit(defs, chimneyX - 18 * s, 36 * s, dark, lit, light) });
  out += el('rect', { x: chimneyX - 23 * s, y: chimneyTop, width: 46 * s, height: 10 * s, fill: mix(dark, lit, 0.3) });
  // the hall
  out += el('rect', { x: x - 120 * s, y: baseY - 120 * s, width: 240 * s, height: 124 * s, fill: sideLit(defs, x - 120 * s, 240 * s, dark, lit, light) });
  out += roof(defs, x - 120 * s, baseY - 120 * s, 240 * s, 95 * s, dark, lit, light);
  // the open door and the fire's light spilling out
  out += glow(defs, x - 30 * s, baseY - 40 * s, 220 * s, fire, 0.55, { ry: 140 * s });
  out += el('path', {
    d: `M${x - 70 * s} ${baseY + 4 * s}V${baseY - 55 * s}A${40 * s} ${40 * s} 0 0 1 ${x + 10 * s} ${baseY - 55 * s}V${baseY + 4 * s}Z`,
    fill: defs.radial(x - 30 * s, baseY - 20 * s, 70 * s, [[0, '#fff0b8'], [0.5, fire], [1, mix(fire, '#7a2a10', 0.6)]]),
  });
  // the anvil before the door
  out += el('path', {
    d: path([[x - 52 * s, baseY - 14 * s], [x - 8 * s, baseY - 14 * s], [x - 14 * s, baseY - 6 * s], [x - 24 * s, baseY - 6 * s], [x - 22 * s, baseY + 4 * s], [x - 38 * s, baseY + 4 * s], [x - 36 * s, baseY - 6 * s], [x - 46 * s, baseY - 6 * s]]),
    fill: mix(dark, '#000000', 0.5),
  });
  return out;
}
