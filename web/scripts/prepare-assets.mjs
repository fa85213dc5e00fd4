// Puts the page's static files where Vite copies them into dist as they are:
// the four font faces (copied from the font packages under the names the
// stylesheet uses) and the six brand pictures (drawn from code in art/ and
// rendered here, so the repository carries no large binaries). Output:
// .assets/fonts and .assets/brand. Pictures are redrawn only when their code
// or the renderer changes.
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { Worker } from 'node:worker_threads';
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
  const art = readdirSync(join(here, 'art')).sort().map((f) => join('art', f));
  for (const f of ['prepare-assets.mjs', 'draw-picture.mjs', 'png.mjs', 'brand-art.mjs', ...art]) hash.update(readFileSync(join(here, f)));
  hash.update(readFileSync(require.resolve('@resvg/resvg-js/package.json')));
  return hash.digest('hex');
}

/** Draws one picture in a worker thread; resolves to its PNG bytes. */
function render(picture) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(join(here, 'draw-picture.mjs'), { workerData: { file: picture.file } });
    worker.once('message', (png) => resolve(Buffer.from(png)));
    worker.once('error', reject);
    worker.once('exit', (code) => code && reject(new Error(`${picture.file}: drawing ended with ${code}`)));
  });
}

async function drawBrand() {
  const dir = join(out, 'brand');
  const stampFile = join(webRoot, '.assets.stamp');
  const stamp = generatorStamp();
  const complete = brandPictures.every((p) => existsSync(join(dir, p.file)));
  if (complete && existsSync(stampFile) && readFileSync(stampFile, 'utf8') === stamp) return;
  mkdirSync(dir, { recursive: true });
  const files = await Promise.all(brandPictures.map(render));
  brandPictures.forEach((p, i) => writeFileSync(join(dir, p.file), files[i]));
  writeFileSync(stampFile, stamp);
}

copyFonts();
await drawBrand();
