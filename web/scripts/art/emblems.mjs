// The crystal and the logo. The crystal is shown small (40 and 48 px) with pixelated scaling, so
// it is built from large flat facets that survive nearest-neighbour sampling; the logo is shown
// 28 and 48 px tall, so its wordmark takes most of its width.
import { Defs, el, mix, path, svgDocument } from './svg.mjs';
import { glow } from './landscape.mjs';

/**
 * A faceted crystal standing on (cx, bottom), `h` tall and `w` wide: a six-sided prism with a
 * pointed crown, each face one flat shade, lit from the upper left.
 */
function prism(defs, cx, bottom, w, h, tone, { lean = 0 } = {}) {
  const top = bottom - h;
  const shoulder = top + h * 0.3;
  const base = bottom - h * 0.1;
  const x = [cx - w / 2, cx - w * 0.2, cx + w * 0.2, cx + w / 2];
  const tip = [cx + w * 0.02, top];
  const foot = [cx, bottom];
  const faces = [
    // crown facets
    [[x[0], shoulder], tip, [x[1], shoulder + h * 0.03]],
    [[x[1], shoulder + h * 0.03], tip, [x[2], shoulder + h * 0.03]],
    [[x[2], shoulder + h * 0.03], tip, [x[3], shoulder]],
    // body faces
    [[x[0], shoulder], [x[1], shoulder + h * 0.03], [x[1], base], [x[0], base - h * 0.04]],
    [[x[1], shoulder + h * 0.03], [x[2], shoulder + h * 0.03], [x[2], base], [x[1], base]],
    [[x[2], shoulder + h * 0.03], [x[3], shoulder], [x[3], base - h * 0.04], [x[2], base]],
    // the short point at the foot
    [[x[0], base - h * 0.04], [x[1], base], foot],
    [[x[1], base], [x[2], base], foot],
    [[x[2], base], [x[3], base - h * 0.04], foot],
  ];
  const shades = [tone.light, tone.highlight, tone.mid, tone.mid, tone.light, tone.dark, tone.dark, tone.mid, tone.deep];
  const transform = lean ? `rotate(${lean} ${cx} ${bottom})` : undefined;
  let out = '';
  faces.forEach((f, i) => {
    const [y0, y1] = [Math.min(...f.map((p) => p[1])), Math.max(...f.map((p) => p[1]))];
    out += el('path', { d: path(f), fill: defs.linear(0, y0, 0, y1, [[0, shades[i]], [1, mix(shades[i], tone.deep, 0.25)]]) });
  });
  // a bright streak down the lit face
  out += el('path', { d: path([[x[1] + w * 0.04, shoulder + h * 0.08], [x[1] + w * 0.13, shoulder + h * 0.08], [x[1] + w * 0.13, base - h * 0.12], [x[1] + w * 0.04, base - h * 0.06]]), fill: tone.highlight, 'fill-opacity': 0.55 });
  return el('g', { transform }, out);
}

const violet = { highlight: '#f3eeff', light: '#c4a8f5', mid: '#9559d8', dark: '#6a3aa8', deep: '#3a1f6e' };
const blue = { highlight: '#eef2ff', light: '#b5b9ff', mid: '#8b90ff', dark: '#5a5fd0', deep: '#2e2a80' };

/** Three crystals growing from one point, on a transparent ground. */
export function crystal(size) {
  const defs = new Defs();
  const s = size / 1024;
  let body = glow(defs, 512 * s, 560 * s, 470 * s, '#9559d8', 0.35);
  body += prism(defs, 330 * s, 900 * s, 190 * s, 520 * s, blue, { lean: -24 });
  body += prism(defs, 700 * s, 900 * s, 180 * s, 470 * s, blue, { lean: 22 });
  body += prism(defs, 512 * s, 930 * s, 300 * s, 860 * s, violet);
  return svgDocument(size, size, defs, body);
}

/** The logo: the crystal crest above the wordmark "Brimvale" set in the display face. */
export function logo(width, height) {
  const defs = new Defs();
  const cx = width / 2;
  let body = glow(defs, cx, 92, 150, '#9559d8', 0.5, { ry: 90 });
  // wings of light either side of the crest
  for (const side of [-1, 1]) {
    body += el('path', {
      d: `M${cx + side * 40} 122Q${cx + side * 120} 126 ${cx + side * 190} 76Q${cx + side * 132} 144 ${cx + side * 36} 140Z`,
      fill: defs.linear(cx, 0, cx + side * 190, 0, [[0, '#c4a8f5'], [1, '#8b90ff', 0.25]]),
    });
  }
  body += prism(defs, cx - 44, 156, 38, 98, blue, { lean: -22 });
  body += prism(defs, cx + 44, 156, 38, 90, blue, { lean: 22 });
  body += prism(defs, cx, 164, 62, 154, violet);
  const text = (attrs) =>
    el('text', { x: cx, y: 262, 'font-family': 'Suez One', 'font-size': 88, 'text-anchor': 'middle', ...attrs }, 'Brimvale');
  body += text({ fill: '#120d26', stroke: '#120d26', 'stroke-width': 16, 'stroke-linejoin': 'round', 'fill-opacity': 0.5, 'stroke-opacity': 0.5, transform: 'translate(0 5)' });
  body += text({ fill: '#1a1530', stroke: '#1a1530', 'stroke-width': 11, 'stroke-linejoin': 'round' });
  body += text({ fill: defs.linear(0, 192, 0, 264, [[0, '#ffffff'], [0.5, '#efe6ff'], [1, '#b58cf0']]) });
  return svgDocument(width, height, defs, body);
}
