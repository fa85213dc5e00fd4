// Renders the Linux tray icon (art/tray.mjs) as an RGBA PNG for the native build, which embeds it.
//   node scripts/draw-tray-icon.mjs <out.png>
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { Resvg } from '@resvg/resvg-js';
import { trayIcon } from './art/tray.mjs';
import { encodePng } from './png.mjs';

// Panels scale it down to their height (up to 48 px, twice that on double-density screens).
const SIZE = 64;

const out = process.argv[2];
if (!out) {
  console.error('usage: node scripts/draw-tray-icon.mjs <out.png>');
  process.exit(2);
}
const image = new Resvg(trayIcon(SIZE), { font: { loadSystemFonts: false } }).render();
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, encodePng({ width: image.width, height: image.height, alpha: true, rgba: image.pixels }));
