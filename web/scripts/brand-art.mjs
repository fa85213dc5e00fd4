// Placeholder artwork for the six brand pictures, at the sizes and colour types
// the page expects. Each picture is drawn row by row from simple shapes.

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

function put(row, x, channels, rgb, a = 255) {
  const i = x * channels;
  row[i] = rgb[0];
  row[i + 1] = rgb[1];
  row[i + 2] = rgb[2];
  if (channels === 4) row[i + 3] = a;
}

/** Dusk landscape: sky gradient, a glowing moon and two ridges of hills. */
function landscape(width, height, alpha, pal) {
  const ridge = (base, amp, f1, f2, phase) =>
    Float64Array.from({ length: width }, (_, x) => {
      const t = (x / width) * Math.PI * 2;
      return height * (base + amp * Math.sin(t * f1 + phase) + amp * 0.45 * Math.sin(t * f2 + phase * 2.3));
    });
  const far = ridge(0.58, 0.07, 1.3, 3.7, pal.phase);
  const near = ridge(0.76, 0.06, 0.9, 5.1, pal.phase + 1.7);
  const moon = { x: width * pal.moonX, y: height * 0.28, r: height * 0.09 };
  return {
    width,
    height,
    alpha,
    drawRow(y, row, channels) {
      const sky = mix(pal.top, pal.bottom, y / height).map(Math.round);
      const dy = y - moon.y;
      const span = dy * dy < moon.r * moon.r ? Math.sqrt(moon.r * moon.r - dy * dy) : -1;
      for (let x = 0; x < width; x++) {
        let c = sky;
        if (y >= near[x]) c = pal.near;
        else if (y >= far[x]) c = pal.far;
        else if (span >= 0 && Math.abs(x - moon.x) <= span) c = pal.moon;
        put(row, x, channels, c);
      }
    },
  };
}

/** A faceted violet crystal on a transparent ground. */
function crystal(size) {
  const c = size / 2;
  const rx = size * 0.3;
  const ry = size * 0.46;
  const facets = [
    [149, 89, 216],
    [132, 74, 203],
    [139, 144, 255],
    [97, 60, 148],
  ];
  return {
    width: size,
    height: size,
    alpha: true,
    drawRow(y, row, channels) {
      for (let x = 0; x < size; x++) {
        const d = Math.abs(x - c) / rx + Math.abs(y - c) / ry;
        const a = Math.round(clamp((1 - d) * rx, 0, 1) * 255);
        const inner = d < 0.45;
        const facet = facets[(x < c ? 0 : 1) + (y < c ? 0 : 2)];
        put(row, x, channels, inner ? mix(facet, [249, 254, 253], 0.35).map(Math.round) : facet, a);
      }
    },
  };
}

/** The logo: a rounded plaque with a crystal mark and three wordmark bars. */
function logo(width, height) {
  const r = 40;
  const insideRounded = (x, y, x0, y0, x1, y1, rad) => {
    const cx = clamp(x, x0 + rad, x1 - rad);
    const cy = clamp(y, y0 + rad, y1 - rad);
    return (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad && x >= x0 && x <= x1 && y >= y0 && y <= y1;
  };
  const bars = [
    [170, 92, 380, 126],
    [170, 140, 340, 170],
    [170, 184, 300, 206],
  ];
  return {
    width,
    height,
    alpha: true,
    drawRow(y, row, channels) {
      const plaque = mix([63, 46, 102], [42, 31, 75], y / height).map(Math.round);
      for (let x = 0; x < width; x++) {
        if (!insideRounded(x, y, 8, 8, width - 9, height - 9, r)) {
          put(row, x, channels, [0, 0, 0], 0);
          continue;
        }
        let c = plaque;
        if (Math.abs(x - 95) / 52 + Math.abs(y - 144) / 86 <= 1) c = x < 95 ? [149, 89, 216] : [139, 144, 255];
        else if (bars.some(([x0, y0, x1, y1]) => x >= x0 && x <= x1 && y >= y0 && y <= y1)) c = [249, 254, 253];
        put(row, x, channels, c);
      }
    },
  };
}

export const brandPictures = [
  { file: 'LogoFull.png', ...logo(416, 289) },
  { file: 'Brimvale-Crystal.png', ...crystal(1024) },
  {
    file: 'LoginBanana.png',
    ...landscape(2752, 1536, false, {
      top: [35, 30, 65], bottom: [132, 74, 203], far: [74, 53, 122], near: [26, 21, 48], moon: [255, 214, 140], moonX: 0.78, phase: 0.4,
    }),
  },
  {
    file: 'City_Blacksmith.png',
    ...landscape(4914, 3072, false, {
      top: [26, 21, 48], bottom: [176, 106, 28], far: [97, 60, 148], near: [35, 30, 65], moon: [255, 107, 218], moonX: 0.7, phase: 2.1,
    }),
  },
  {
    file: 'Forest_PvP.png',
    ...landscape(4914, 3072, false, {
      top: [21, 40, 60], bottom: [88, 160, 140], far: [30, 80, 70], near: [14, 30, 28], moon: [230, 248, 255], moonX: 0.82, phase: 3.3,
    }),
  },
  {
    file: 'Catacomb_PvP.png',
    ...landscape(2048, 1284, true, {
      top: [20, 16, 34], bottom: [74, 53, 122], far: [46, 37, 81], near: [12, 10, 22], moon: [139, 144, 255], moonX: 0.5, phase: 4.6,
    }),
  },
];
