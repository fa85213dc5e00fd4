// The built page as the native build embeds it: exactly these files, and the Cyrillic display face
// cut down to its Cyrillic part.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const dist = fileURLToPath(new URL('../dist/', import.meta.url));

function files(dir: string, prefix = ''): string[] {
  return readdirSync(dir).flatMap((name) =>
    statSync(join(dir, name)).isDirectory() ? files(join(dir, name), `${prefix}${name}/`) : [`${prefix}${name}`],
  );
}

/** The code points a TrueType file maps, from its format 4 (BMP) subtable. */
function mappedCodePoints(ttf: Buffer): number[] {
  const tables = ttf.readUInt16BE(4);
  let cmap = -1;
  for (let i = 0; i < tables; i++) if (ttf.toString('latin1', 12 + i * 16, 16 + i * 16) === 'cmap') cmap = ttf.readUInt32BE(12 + i * 16 + 8);
  const subtables = ttf.readUInt16BE(cmap + 2);
  for (let i = 0; i < subtables; i++) {
    const at = cmap + ttf.readUInt32BE(cmap + 4 + i * 8 + 4);
    if (ttf.readUInt16BE(at) !== 4) continue;
    const segments = ttf.readUInt16BE(at + 6) / 2;
    const out: number[] = [];
    for (let s = 0; s < segments; s++) {
      const end = ttf.readUInt16BE(at + 14 + s * 2);
      const start = ttf.readUInt16BE(at + 16 + segments * 2 + s * 2);
      for (let c = start; c <= end && c !== 0xffff; c++) out.push(c);
    }
    return out;
  }
  return [];
}

describe('the page files', () => {
  it('are exactly fourteen: the document, the bundle, the stylesheet, five faces and six pictures', () => {
    const names = files(dist).map((f) => f.replace(/index-[\w-]+\.(js|css)$/, 'index-<hash>.$1')).sort();
    expect(names).toEqual([
      'assets/index-<hash>.css',
      'assets/index-<hash>.js',
      'brand/Brimvale-Crystal.png',
      'brand/Catacomb_PvP.png',
      'brand/City_Blacksmith.png',
      'brand/Forest_PvP.png',
      'brand/LoginBanana.png',
      'brand/LogoFull.png',
      'fonts/Bitter-ExtraBold-Cyrillic.ttf',
      'fonts/NotoSans-Bold.ttf',
      'fonts/NotoSans-Light.ttf',
      'fonts/NotoSans-Regular.ttf',
      'fonts/SuezOne-Regular.ttf',
      'index.html',
    ]);
  });

  it('hold the Cyrillic display face as a small subset with Cyrillic letters only', () => {
    const ttf = readFileSync(join(dist, 'fonts/Bitter-ExtraBold-Cyrillic.ttf'));
    // The whole face is four times as large; the subset stays below the display face's own file.
    expect(ttf.length).toBeLessThan(64 * 1024);
    const mapped = mappedCodePoints(ttf);
    const letters = 'АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюяІіЇїЄєҐґЎў';
    expect([...letters].filter((c) => !mapped.includes(c.codePointAt(0)!))).toEqual([]);
    expect(mapped.filter((c) => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a))).toEqual([]);
  });
});
