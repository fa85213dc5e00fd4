// Puts the page's static files where Vite copies them into dist as they are:
// the four font faces (copied from the font packages under the names the
// stylesheet uses) and the six brand pictures (drawn here, so the repository
// carries no large binaries). Output: .assets/fonts and .assets/brand.
// Pictures are redrawn only when this script changes.
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { writePng } from './png.mjs';
import { brandPictures } from './brand-art.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webRoot = join(here, '..');
const out = join(webRoot, '.assets');
const require = createRequire(import.meta.url);

const fonts = [
  ['@expo-google-fonts/noto-sans/300Light/NotoSans_300Light.ttf', 'NotoSans-Light.ttf'],
  ['@expo-google-fonts/noto-sans/400Regular/NotoSans_400Regular.ttf', 'NotoSans-Regular.ttf'],
  ['@expo-google-fonts/noto-sans/700Bold/NotoSans_700Bold.ttf', 'NotoSans-Bold.ttf'],
  ['@expo-google-fonts/suez-one/400Regular/SuezOne_400Regular.ttf', 'SuezOne-Regular.ttf'],
];

function copyFonts() {
  mkdirSync(join(out, 'fonts'), { recursive: true });
  for (const [from, to] of fonts) copyFileSync(require.resolve(from), join(out, 'fonts', to));
}

function generatorStamp() {
  const hash = createHash('sha256');
  for (const f of ['prepare-assets.mjs', 'png.mjs', 'brand-art.mjs']) hash.update(readFileSync(join(here, f)));
  return hash.digest('hex');
}

function drawBrand() {
  const dir = join(out, 'brand');
  const stampFile = join(webRoot, '.assets.stamp');
  const stamp = generatorStamp();
  const complete = brandPictures.every((p) => existsSync(join(dir, p.file)));
  if (complete && existsSync(stampFile) && readFileSync(stampFile, 'utf8') === stamp) return;
  mkdirSync(dir, { recursive: true });
  for (const picture of brandPictures) {
    writeFileSync(join(dir, picture.file), writePng(picture));
  }
  writeFileSync(stampFile, stamp);
}

copyFonts();
drawBrand();
