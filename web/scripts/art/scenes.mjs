// The four play-card backgrounds. The card shows a picture scaled to its width from the top, so
// only the upper part of each picture is ever seen: at the main window's sizes, the top 40 to 55 %.
// Each scene keeps its subject (castle, smithy, tower, crystal) high on the right, where the card's
// shading is lightest, and only haze behind the status panel, which covers the card's lower band.
import { Defs, el, mix, random, svgDocument } from './svg.mjs';
import { castle, crystalGem, house, smithy } from './buildings.mjs';
import { clouds, crag, forest, glow, heightAt, mist, moon, range, ridge, ridgeArea, stars } from './landscape.mjs';
import { path } from './svg.mjs';

const sky = (defs, W, H, list) => el('rect', { width: W, height: H, fill: defs.linear(0, 0, 0, H, list) });

/** Brimvale at dusk: the castle on its crag against a violet sunset, ranges fading into haze. */
export function dusk(W, H) {
  const defs = new Defs();
  const rng = random(11);
  const X = (f) => f * W;
  const Y = (f) => f * H;
  const sunX = X(0.6);
  const horizon = Y(0.25);
  let body = sky(defs, W, H, [
    [0, '#140e2c'],
    [0.07, '#2b1d57'],
    [0.14, '#5a2f8f'],
    [0.2, '#b5519c'],
    [0.235, '#ff8f8f'],
    [0.26, '#ffc48c'],
    [0.4, '#9a4f8a'],
    [1, '#1a1530'],
  ]);
  body += stars(rng, { count: 240, width: W, y0: 0, y1: Y(0.15), radius: W * 0.0011 });
  body += glow(defs, sunX, horizon, W * 0.55, '#ff8c7a', 0.5, { ry: H * 0.25 });
  body += glow(defs, sunX, horizon, W * 0.1, '#fff0c8', 0.9, { ry: H * 0.06 });
  body += clouds(defs, rng, { count: 6, x0: X(0.3), x1: X(1.05), y0: Y(0.1), y1: Y(0.19), size: W * 0.17, color: '#8a4e9e', lit: '#ffb890', light: -1, opacity: 0.6 });

  const far = ridge(rng, { x0: 0, x1: W, base: Y(0.235), amp: Y(0.045), rough: 0.62, levels: 9, peaks: [{ x: X(0.38), h: Y(0.09), w: X(0.12) }, { x: X(0.88), h: Y(0.07), w: X(0.1) }, { x: X(0.66), h: Y(0.03), w: X(0.05) }] });
  body += range(defs, rng, far, { top: '#c781b8', bottom: '#8a5aa6', bottomY: Y(0.4), light: -1, facet: 0.28, facetColor: '#ffd6c0', snow: { depth: Y(0.022), color: '#ffe6ea' }, rim: { x0: X(0.25), x1: sunX, color: '#ffe2c0', width: W * 0.0014, opacity: 0.8 } });
  body += mist(defs, W, Y(0.265), Y(0.06), '#f0a0b0', 0.5);

  const mid = ridge(rng, { x0: 0, x1: W, base: Y(0.285), amp: Y(0.035), rough: 0.6, levels: 9, peaks: [{ x: X(0.18), h: Y(0.06), w: X(0.1) }, { x: X(0.5), h: Y(0.03), w: X(0.08) }, { x: X(0.98), h: Y(0.05), w: X(0.08) }] });
  body += range(defs, rng, mid, { top: '#7a4c9c', bottom: '#4a3274', bottomY: Y(0.45), light: -1, facet: 0.22, facetColor: '#ffbfa8', rim: { x0: X(0.3), x1: sunX, color: '#ffc8a8', width: W * 0.0011, opacity: 0.7 } });
  body += mist(defs, W, Y(0.3), Y(0.07), '#c07aa8', 0.45);

  const castleX = X(0.775);
  const rock = crag(rng, { x: castleX, base: X(0.13), topY: Y(0.24), footY: Y(0.4), plateau: X(0.05) });
  body += range(defs, rng, rock, { top: '#54377f', bottom: '#2e2150', bottomY: Y(0.45), light: -1, facet: 0.22, facetColor: '#ffb8a0', cracks: 14, rim: { x0: castleX + X(0.04), x1: castleX - X(0.1), color: '#ffc0a0', width: W * 0.0012, opacity: 0.8 } });
  body += castle(defs, rng, { x: castleX, baseY: Y(0.245), s: W * 0.000245, dark: '#2c1f50', lit: '#ffa090', light: -1 });
  body += mist(defs, W, Y(0.34), Y(0.1), '#8a5a9e', 0.55);

  const near = ridge(rng, { x0: 0, x1: W, base: Y(0.4), amp: Y(0.04), rough: 0.6, levels: 8 });
  body += forest(defs, rng, near, { bottomY: H, top: '#2f2256', bottom: '#1a1530', density: W * 0.005, height: Y(0.04) });
  body += mist(defs, W, Y(0.46), Y(0.12), '#4a357a', 0.5);
  const front = ridge(rng, { x0: 0, x1: W, base: Y(0.6), amp: Y(0.05), levels: 7 });
  body += forest(defs, rng, front, { bottomY: H, top: '#1d1738', bottom: '#120e24', density: W * 0.008, height: Y(0.08) });
  return svgDocument(W, H, defs, body);
}

/** The smiths' quarter at night: a forge blazing under a climbing town, smoke drifting past the moon. */
export function smiths(W, H) {
  const defs = new Defs();
  const rng = random(23);
  const X = (f) => f * W;
  const Y = (f) => f * H;
  let body = sky(defs, W, H, [
    [0, '#0d0a20'],
    [0.09, '#1c1642'],
    [0.18, '#35286a'],
    [0.245, '#6a3f7e'],
    [0.29, '#a8603f'],
    [0.4, '#3a2a5a'],
    [1, '#1a1530'],
  ]);
  body += stars(rng, { count: 420, width: W, y0: 0, y1: Y(0.18), radius: W * 0.0009 });
  body += moon(defs, rng, X(0.655), Y(0.07), W * 0.017);
  body += clouds(defs, rng, { count: 6, x0: X(0.4), x1: X(1.05), y0: Y(0.05), y1: Y(0.15), size: W * 0.14, color: '#3a2f6e', lit: '#c9bde8', light: -1, opacity: 0.5 });

  const far = ridge(rng, { x0: 0, x1: W, base: Y(0.215), amp: Y(0.035), rough: 0.6, levels: 9, peaks: [{ x: X(0.3), h: Y(0.06), w: X(0.12) }, { x: X(0.56), h: Y(0.075), w: X(0.09) }, { x: X(0.95), h: Y(0.05), w: X(0.1) }] });
  body += range(defs, rng, far, { top: '#4a3d86', bottom: '#2c2458', bottomY: Y(0.35), light: -1, facet: 0.2, facetColor: '#c9bde8', snow: { depth: Y(0.015), color: '#d9d3ea' } });
  body += castle(defs, rng, { x: X(0.56), baseY: heightAt(far, X(0.56)) + Y(0.004), s: W * 0.00011, dark: '#2a2352', lit: '#a89ad8', light: -1, crystal: true });
  body += glow(defs, X(0.75), Y(0.27), W * 0.45, '#ff9a4a', 0.35, { ry: H * 0.09 });
  body += mist(defs, W, Y(0.225), Y(0.05), '#b87a6a', 0.4);

  // the upper town climbing to the right, leaving room for the smithy
  const hill = (x) => Y(0.262) - (x / W) * Y(0.04);
  const wall = '#2e2450';
  const rim = '#8a6ab0';
  const lights = '#ffc877';
  const row = (from, to, baseAt, size, skip, dark) => {
    // the ground the row stands on, so nothing of the sky shows below it
    const ground = [];
    for (let i = 0; i <= 32; i++) {
      const x = from + ((W - from) * i) / 32;
      ground.push([x, baseAt(x) + Y(0.004)]);
    }
    let out = el('path', { d: path([...ground, [W, H], [from, H]]), fill: dark });
    for (let x = from; x < to; ) {
      let w = X(rng.range(0.6, 1) * size);
      let h = Y(rng.range(0.6, 1.05) * size * 1.35);
      if (rng() < 0.12) {
        w *= 0.6;
        h *= 1.9; // a narrow tower house
      }
      if (skip && x + w > skip[0] && x < skip[1]) {
        x = skip[1];
        continue;
      }
      out += house(defs, rng, { x, baseY: baseAt(x) + Y(rng.range(-0.004, 0.004)), w, h, roofH: h * rng.range(0.6, 1), dark, lit: rim, lights, light: -1 });
      x += w * rng.range(0.85, 1.05);
    }
    return out;
  };
  body += row(X(0.28), W, (x) => hill(x) - Y(0.018), 0.022, null, '#3a2f62');
  body += mist(defs, W, Y(0.245), Y(0.03), '#9a6a8a', 0.35);
  body += row(X(0.32), W, hill, 0.03, [X(0.7), X(0.9)], wall);
  body += smithy(defs, rng, { x: X(0.8), baseY: Y(0.24), s: W * 0.00036, dark: wall, lit: '#ffb070', light: -1 });
  body += glow(defs, X(0.79), Y(0.235), W * 0.2, '#ff9a4a', 0.3, { ry: H * 0.08 });
  body += mist(defs, W, Y(0.275), Y(0.05), '#c27a58', 0.45);

  // the lower town, mostly roofs, down where the card's panel sits
  body += row(X(0.02), W, (x) => Y(0.325) - (x / W) * Y(0.03), 0.032, [X(0.7), X(0.9)], '#241b40');
  body += mist(defs, W, Y(0.325), Y(0.08), '#7a4a6a', 0.5);
  body += el('rect', { x: 0, y: Y(0.3), width: W, height: Y(0.7), fill: defs.linear(0, Y(0.3), 0, H, [[0, '#221a3c', 0], [0.2, '#1c1534'], [1, '#120e24']]) });
  const front = ridge(rng, { x0: 0, x1: W, base: Y(0.6), amp: Y(0.04), levels: 7 });
  body += forest(defs, rng, front, { bottomY: H, top: '#18122e', bottom: '#0e0b1c', density: W * 0.007, height: Y(0.07) });
  return svgDocument(W, H, defs, body);
}

/** Moonlit forest: ranks of pines in fog, a ruined watchtower whose crystal still burns. */
export function forestNight(W, H) {
  const defs = new Defs();
  const rng = random(37);
  const X = (f) => f * W;
  const Y = (f) => f * H;
  let body = sky(defs, W, H, [
    [0, '#0a1224'],
    [0.1, '#142a48'],
    [0.19, '#245066'],
    [0.25, '#4f8a8e'],
    [0.32, '#2a5260'],
    [1, '#0c1a22'],
  ]);
  body += stars(rng, { count: 380, width: W, y0: 0, y1: Y(0.17), radius: W * 0.0009, color: '#e6f8ff' });
  body += moon(defs, rng, X(0.7), Y(0.085), W * 0.026, { color: '#f2fbff', shade: '#b9d6e6', halo: '#9fd8ff' });
  body += clouds(defs, rng, { count: 5, x0: X(0.35), x1: X(1.05), y0: Y(0.06), y1: Y(0.15), size: W * 0.15, color: '#2a4a6a', lit: '#cfeeff', light: -1, opacity: 0.45 });

  const mountains = ridge(rng, { x0: 0, x1: W, base: Y(0.205), amp: Y(0.03), rough: 0.6, levels: 9, peaks: [{ x: X(0.25), h: Y(0.07), w: X(0.12) }, { x: X(0.55), h: Y(0.05), w: X(0.1) }, { x: X(0.97), h: Y(0.06), w: X(0.09) }] });
  body += range(defs, rng, mountains, { top: '#4f8494', bottom: '#2f5c6a', bottomY: Y(0.3), light: -1, facet: 0.22, facetColor: '#dff6ff', snow: { depth: Y(0.018), color: '#e6f8ff' }, rim: { x0: X(0.95), x1: X(0.6), color: '#dff6ff', width: W * 0.0008, opacity: 0.6 } });
  body += mist(defs, W, Y(0.215), Y(0.04), '#8fc4c4', 0.5);
  const layers = [
    { base: 0.225, amp: 0.015, top: '#3a6e7a', bottom: '#2c5864', h: 0.02, fog: '#7fb8b8', fogA: 0.45 },
    { base: 0.262, amp: 0.02, top: '#21505e', bottom: '#1a404c', h: 0.03, fog: '#5a9498', fogA: 0.45, knoll: true },
    { base: 0.32, amp: 0.025, top: '#12303e', bottom: '#0e2430', h: 0.048, fog: '#356c78', fogA: 0.5 },
    { base: 0.41, amp: 0.03, top: '#0a1c28', bottom: '#08141e', h: 0.075, fog: '#1f4654', fogA: 0.5 },
  ];
  const towerX = X(0.745);
  layers.forEach((l, i) => {
    const peaks = l.knoll ? [{ x: towerX, h: Y(0.03), w: X(0.07) }] : [{ x: X(rng.range(0.1, 0.6)), h: Y(0.025), w: X(0.12) }];
    const pts = ridge(rng, { x0: 0, x1: W, base: Y(l.base), amp: Y(l.amp), rough: 0.55, levels: 8, peaks });
    if (l.knoll) body += watchtower(defs, rng, towerX, heightAt(pts, towerX) + Y(0.012), W * 0.0003);
    body += forest(defs, rng, pts, {
      bottomY: H,
      top: l.top,
      bottom: l.bottom,
      density: Y(l.h) * 0.5,
      height: Y(l.h),
      light: { x0: X(0.3), x1: X(0.7) },
      lightColor: '#cfeeff',
      lightOpacity: 0.1,
    });
    body += mist(defs, W, Y(l.base + 0.01), Y(0.045 + i * 0.012), l.fog, l.fogA);
  });
  // fireflies low in the fog
  for (let i = 0; i < 28; i++) {
    const x = X(rng.range(0.3, 1));
    const y = Y(rng.range(0.28, 0.45));
    body += glow(defs, x, y, W * rng.range(0.002, 0.0035), '#ffe79a', 0.85);
  }
  body += el('rect', { x: 0, y: Y(0.4), width: W, height: Y(0.6), fill: defs.linear(0, Y(0.4), 0, H, [[0, '#0c1a22', 0], [0.15, '#0a1620'], [1, '#060d14']]) });
  return svgDocument(W, H, defs, body);
}

/** A ruined stone tower, its broken top holding a burning crystal whose beam still climbs. */
function watchtower(defs, rng, x, baseY, s) {
  const dark = '#1f3440';
  const lit = '#b9e6ff';
  const beam = '#8fe0ff';
  const w = 105 * s;
  const h = 300 * s;
  const top = baseY - h;
  const gemY = top - 40 * s;
  // the beam and the crystal's light, behind the stones
  let out = el('path', {
    d: path([[x - 10 * s, gemY], [x + 10 * s, gemY], [x + 70 * s, gemY - 900 * s], [x - 70 * s, gemY - 900 * s]]),
    fill: defs.linear(0, gemY, 0, gemY - 900 * s, [[0, beam, 0.35], [1, beam, 0]]),
  });
  out += glow(defs, x, gemY, 260 * s, beam, 0.35);
  const outline = [[x - w * 0.62, baseY], [x - w / 2, top + 30 * s], [x - w * 0.3, top + 12 * s], [x - w * 0.1, top + 26 * s], [x + w * 0.15, top], [x + w * 0.35, top + 18 * s], [x + w / 2, top + 8 * s], [x + w * 0.62, baseY]];
  out += el('path', {
    d: path(outline),
    fill: defs.linear(x - w * 0.62, 0, x + w * 0.62, 0, [[0, mix(dark, lit, 0.6)], [0.3, mix(dark, lit, 0.3)], [0.65, dark], [1, mix(dark, '#000000', 0.3)]]),
  });
  // courses of stone and a few fallen gaps
  let courses = '';
  for (let y = top + 40 * s; y < baseY; y += 26 * s) courses += `M${x - w * 0.62} ${y}H${x + w * 0.62}`;
  let gaps = '';
  for (let i = 0; i < 9; i++) {
    const gy = top + rng.range(0.15, 0.9) * h;
    const gx = x + rng.range(-0.4, 0.4) * w;
    gaps += path([[gx, gy], [gx + 16 * s, gy], [gx + 16 * s, gy + 10 * s], [gx, gy + 10 * s]]);
  }
  out += el('g', { 'clip-path': defs.clip(el('path', { d: path(outline) })) },
    el('path', { d: courses, stroke: '#0c1a22', 'stroke-width': 2.2 * s, 'stroke-opacity': 0.55 }) + el('path', { d: gaps, fill: '#0c1a22', 'fill-opacity': 0.5 }));
  // arrow slits lit from inside
  for (const [wy, wx] of [[0.3, -0.08], [0.52, 0.1], [0.74, -0.05]]) {
    const sx = x + wx * w;
    const sy = top + h * wy;
    out += glow(defs, sx, sy + 10 * s, 40 * s, beam, 0.35);
    out += el('path', { d: `M${sx - 5 * s} ${sy + 26 * s}V${sy + 5 * s}A${5 * s} ${5 * s} 0 0 1 ${sx + 5 * s} ${sy + 5 * s}V${sy + 26 * s}Z`, fill: '#c9f2ff' });
  }
  out += crystalGem(defs, x + w * 0.05, gemY, 28 * s, 62 * s, { core: '#e6fbff', edge: '#8be0ff', deep: '#3f8fc0', glowColor: beam, glowSize: 8 });
  return out;
}

/** The catacombs: vaults receding to a crystal's light, torches burning on the pillars. */
export function catacombs(W, H) {
  const defs = new Defs();
  const rng = random(41);
  const vx = W * 0.72;
  const vy = H * 0.17;
  const eye = H * 0.55; // floor below the eye, at depth 1
  const span = W * 0.3; // half the opening, at depth 1
  const spring = H * 0.18; // springing of the arch above the eye, at depth 1
  const pillar = W * 0.06;
  const stone = '#3a2f5c';
  const stoneLit = '#9a8ad0';
  const fire = '#ff9a3d';
  // walls and vault, lit from the far end
  let body = el('rect', { width: W, height: H, fill: defs.radial(vx, vy, W * 0.8, [[0, '#6a5aa8'], [0.25, '#2e2450'], [1, '#0e0a1c']], { ry: H * 0.9 }) });
  const depths = [];
  for (let k = 11; k >= 0; k--) depths.push(1 / (0.55 + k * 0.55));
  // the floor: flagstones converging on the light
  const floorTop = vy;
  const reach = 3; // depth at which the floor's edges leave the picture
  const floor = path([[vx, vy], [vx - span * reach, vy + eye * reach], [vx + span * reach, vy + eye * reach]]);
  let lines = '';
  for (let i = -10; i <= 10; i++) lines += `M${vx} ${vy}L${vx + i * W * 0.18} ${H * 1.2}`;
  body += el('path', {
    d: floor,
    fill: defs.linear(0, floorTop, 0, H, [[0, '#8b90ff', 0.9], [0.08, '#4a3d7a'], [0.5, '#241c40'], [1, '#120e22']]),
  });
  body += el('path', { d: lines, stroke: '#0c0918', 'stroke-width': W * 0.002, 'stroke-opacity': 0.5, 'clip-path': defs.clip(el('path', { d: floor })) });
  // the far end: a wall of light around the crystal
  body += glow(defs, vx, vy, W * 0.45, '#8b90ff', 0.5, { ry: H * 0.4 });
  body += glow(defs, vx, vy, W * 0.12, '#e9e4ff', 0.7);
  body += crystalGem(defs, vx, vy - H * 0.005, W * 0.016, H * 0.06, { glowSize: 5 });
  for (const f of depths) {
    const floorY = vy + eye * f;
    const a = span * f;
    const p = pillar * f;
    const sy = vy - spring * f;
    const outerTop = sy - a - H * 0.6 * f;
    const haze = Math.min(1, f * 1.4); // far arches melt into the light
    const near = mix('#8b90ff', stone, haze);
    const lit = mix('#e9e4ff', stoneLit, haze);
    const frame = `M${vx - a - p} ${floorY}V${outerTop}H${vx + a + p}V${floorY}Z` +
      `M${vx - a} ${floorY}V${sy}A${a} ${a} 0 0 1 ${vx + a} ${sy}V${floorY}Z`;
    body += el('path', {
      d: frame,
      'fill-rule': 'evenodd',
      fill: defs.radial(vx, sy, a + p * 1.2, [[0, lit], [0.82, lit], [0.9, near], [1, mix(near, '#000000', 0.35)]]),
    });
    // the arch's voussoirs: joints radiating from its centre
    let joints = '';
    for (let j = 1; j < 12; j++) {
      const t = Math.PI + (Math.PI * j) / 12;
      joints += `M${vx + Math.cos(t) * a} ${sy + Math.sin(t) * a}L${vx + Math.cos(t) * (a + p * 0.7)} ${sy + Math.sin(t) * (a + p * 0.7)}`;
    }
    body += el('path', { d: joints, stroke: mix(near, '#000000', 0.5), 'stroke-width': p * 0.05, 'stroke-opacity': 0.6 });
    if (f > 0.12 && f < 1.2) {
      for (const side of [-1, 1]) {
        const tx = vx + side * (a + p * 0.15);
        const ty = vy + eye * f * 0.05;
        body += glow(defs, tx, ty, p * 3.2, fire, 0.45);
        body += el('rect', { x: tx - p * 0.06, y: ty, width: p * 0.12, height: p * 0.5, fill: '#2a1a10' });
        body += el('path', { d: `M${tx} ${ty - p * 0.55}C${tx + p * 0.18} ${ty - p * 0.25} ${tx + p * 0.14} ${ty} ${tx} ${ty}C${tx - p * 0.14} ${ty} ${tx - p * 0.18} ${ty - p * 0.25} ${tx} ${ty - p * 0.55}Z`, fill: defs.radial(tx, ty - p * 0.1, p * 0.45, [[0, '#fff4c8'], [0.5, '#ffc060'], [1, fire]]) });
      }
    }
  }
  // dust in the light
  for (let i = 0; i < 80; i++) {
    const x = vx + rng.range(-0.25, 0.25) * W;
    const y = vy + rng.range(-0.12, 0.12) * H;
    body += el('circle', { cx: x, cy: y, r: W * rng.range(0.0006, 0.0014), fill: '#e9e4ff', 'fill-opacity': rng.range(0.2, 0.7) });
  }
  return svgDocument(W, H, defs, body);
}
