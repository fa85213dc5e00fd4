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
  it('are 8-bit PNG files of the sizes and colour types the page is laid out for, and decode', async () => {
    for (const [file, width, height, colourType] of pictures) {
      const png = readFileSync(new URL(`../dist/brand/${file}`, import.meta.url));
      expect(png.subarray(1, 4).toString('latin1'), file).toBe('PNG');
      expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], file).toEqual([width, height, 8, colourType]);
    }
    app = await openLauncher();
    const decoded = await app.page.evaluate(async (files) => {
      const out: Record<string, number[]> = {};
      for (const file of files) {
        const img = new Image();
        img.src = `/brand/${file}`;
        await img.decode();
        out[file] = [img.naturalWidth, img.naturalHeight];
      }
      // The logo stands on a transparent ground; its wordmark is solid.
      const logo = new Image();
      logo.src = '/brand/LogoFull.png';
      await logo.decode();
      const canvas = document.createElement('canvas');
      [canvas.width, canvas.height] = [logo.naturalWidth, logo.naturalHeight];
      const g = canvas.getContext('2d')!;
      g.drawImage(logo, 0, 0);
      const alpha = (x: number, y: number, w: number, h: number) => Array.from(g.getImageData(x, y, w, h).data.filter((_, i) => i % 4 === 3));
      out.corners = [0, canvas.width - 8].flatMap((x) => alpha(x, 0, 8, 8)).concat(alpha(0, canvas.height - 8, 8, 8));
      out.wordmark = alpha(0, Math.round(canvas.height * 0.8), canvas.width, 1);
      return out;
    }, pictures.map(([file]) => file));
    for (const [file, width, height] of pictures) expect(decoded[file], file).toEqual([width, height]);
    expect(Math.max(...decoded.corners)).toBe(0);
    expect(Math.max(...decoded.wordmark)).toBe(255);
  });

  // The background follows the day of the year: 1 to 3 January show the second to the fourth,
  // 4 January the first.
  it.each(heroBackgrounds.map((bg, i) => [bg.image, i] as const))('shows %s on its days', async (image, index) => {
    app = await openLauncher({ time: new Date(2025, 0, index || 4, 12) });
    const bg = app.page.locator('.play-card__bg');
    await bg.waitFor();
    const shown = await bg.evaluate((el) => /url\("?(.*?)"?\)/.exec(getComputedStyle(el).backgroundImage)![1]);
    expect(new URL(shown).pathname).toBe(image);
    for (const { width: w, height: h } of windowSizes) {
      await app.page.setViewportSize({ width: w, height: h });
      await app.screenshot(`background-${image.replace(/^.*\/|\.png$/g, '')}-${w}x${h}`);
    }
  });
});
