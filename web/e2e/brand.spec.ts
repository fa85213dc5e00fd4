// The brand pictures as the page gets them, and each play-card background on the screen.
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { heroBackgrounds } from '../src/play/format';
import { openLauncher, useBrowser, windowSizes, type Launcher } from './harness/launcher';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const RGB = 2;
const RGBA = 6;
const pictures = [
  ['LogoFull.png', 416, 289, RGBA],
  ['Brimvale-Crystal.png', 1024, 1024, RGBA],
  ['LoginBanana.png', 2752, 1536, RGB],
  ['City_Blacksmith.png', 4914, 3072, RGB],
  ['Forest_PvP.png', 4914, 3072, RGB],
  ['Catacomb_PvP.png', 2048, 1284, RGBA],
] as const;

describe('brand pictures', () => {
  it('are 8-bit PNG files of the sizes and colour types the page is laid out for', () => {
    for (const [file, width, height, colourType] of pictures) {
      const png = readFileSync(new URL(`../dist/brand/${file}`, import.meta.url));
      expect(png.subarray(1, 4).toString('latin1'), file).toBe('PNG');
      expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], file).toEqual([width, height, 8, colourType]);
    }
  });

  // The background follows the day of the year: 1 to 3 January show the second to the fourth,
  // 4 January the first.
  it.each(heroBackgrounds.map((bg, i) => [bg.image, i] as const))('shows %s on the play card', async (image, index) => {
    app = await openLauncher({ time: new Date(2025, 0, index || 4, 12) });
    const bg = app.page.locator('.play-card__bg');
    await bg.waitFor();
    const size = await bg.evaluate(async (el) => {
      const url = /url\("?(.*?)"?\)/.exec(getComputedStyle(el).backgroundImage)![1];
      const img = new Image();
      img.src = url;
      await img.decode();
      return { url: new URL(url).pathname, width: img.naturalWidth, height: img.naturalHeight };
    });
    const [, width, height] = pictures.find(([file]) => image.endsWith(file))!;
    expect(size).toEqual({ url: image, width, height });
    for (const { width: w, height: h } of windowSizes) {
      await app.page.setViewportSize({ width: w, height: h });
      await app.screenshot(`background-${image.replace(/^.*\/|\.png$/g, '')}-${w}x${h}`);
    }
  });
});
