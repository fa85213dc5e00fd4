// Puts the page's static files where Vite copies them into dist as they are:
// the font faces (copied from the font packages under the names the stylesheet
// uses, the Cyrillic display face cut down to its Cyrillic letters) and the six
// brand pictures (drawn from code in art/ and rendered here, so the repository
// carries no large binaries). Output: .assets/fonts and .assets/brand. Pictures
// are redrawn only when their code or the renderer changes.
import { execFileSync } from 'node:child_process';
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

// The display face has no Cyrillic letters; this face stands in for them. Only its Cyrillic part
// is embedded (a quarter of the file), and the stylesheet gives it the same unicode-range, so
// Latin headings keep the display face. The copyright and licence names stay in the file.
const cyrillicDisplay = {
  from: '@expo-google-fonts/bitter/800ExtraBold/Bitter_800ExtraBold.ttf',
  to: 'Bitter-ExtraBold-Cyrillic.ttf',
  unicodes: 'U+0301,U+0400-052F,U+1C80-1C8A,U+20B4,U+2116,U+2DE0-2DFF,U+A640-A69F,U+FE2E-FE2F',
};

function subsetCyrillicDisplay() {
  const to = join(out, 'fonts', cyrillicDisplay.to);
  const from = require.resolve(cyrillicDisplay.from);
  const stamp = join(webRoot, '.assets.cyrillic.stamp');
  const key = createHash('sha256').update(readFileSync(from)).update(JSON.stringify(cyrillicDisplay)).digest('hex');
  if (existsSync(to) && existsSync(stamp) && readFileSync(stamp, 'utf8') === key) return;
  try {
    execFileSync('pyftsubset', [from, `--unicodes=${cyrillicDisplay.unicodes}`, '--layout-features=*', '--no-hinting',
      '--name-IDs=0,1,2,3,4,5,6,13,14', `--output-file=${to}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  } catch (error) {
    const missing = error.code === 'ENOENT';
    throw new Error(missing ? 'pyftsubset is missing (Debian: fonttools); scripts/install-deps installs it' : `pyftsubset failed: ${error.message}`);
  }
  writeFileSync(stamp, key);
}

function copyFonts() {
  mkdirSync(join(out, 'fonts'), { recursive: true });
  for (const [from, to] of fonts) copyFileSync(require.resolve(from), join(out, 'fonts', to));
  subsetCyrillicDisplay();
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
