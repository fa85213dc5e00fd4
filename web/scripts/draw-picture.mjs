// Renders one brand picture and encodes it as PNG; run in a worker thread per picture, so the
// six are drawn side by side. Answers the PNG bytes.
import { parentPort, workerData } from 'node:worker_threads';
import { Resvg } from '@resvg/resvg-js';
import { encodePng } from './png.mjs';
import { brandPictures, displayFont } from './brand-art.mjs';

const picture = brandPictures.find((p) => p.file === workerData.file);
const repeat = picture.repeat ?? 1;
const image = new Resvg(picture.draw(picture.width, picture.height), {
  fitTo: { mode: 'zoom', value: 1 / repeat },
  font: { loadSystemFonts: false, fontFiles: [displayFont], defaultFontFamily: 'Suez One' },
}).render();
if (image.width * repeat !== picture.width || image.height * repeat !== picture.height) {
  throw new Error(`${picture.file}: rendered ${image.width}x${image.height}, expected ${picture.width}x${picture.height}`);
}
const png = encodePng({ width: image.width, height: image.height, alpha: picture.alpha, rgba: image.pixels, repeat });
parentPort.postMessage(png);
