// PNG writer for rendered pictures: 8-bit RGB or RGBA from premultiplied RGBA pixels, each row
// with the filter (Sub, Up or Paeth) that leaves the smallest residuals, one IDAT chunk. A picture
// rendered at a fraction of its size is written with each pixel repeated `repeat` times across
// and down: the repeated rows cost next to nothing once filtered. Deflate runs at level 8, within
// 1 % of level 9 for these pictures at half its time.
import { constants, deflateSync } from 'node:zlib';

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/**
 * Straight (not premultiplied) pixels of `channels` bytes, each source pixel repeated `repeat`
 * times across; rows are not repeated here.
 */
function unpremultiply(rgba, width, height, channels, repeat) {
  const out = new Uint8Array(width * repeat * height * channels);
  const px = [0, 0, 0, 0];
  for (let p = 0, o = 0; p < rgba.length; p += 4) {
    const a = rgba[p + 3];
    if (a === 255 || a === 0) {
      px[0] = rgba[p];
      px[1] = rgba[p + 1];
      px[2] = rgba[p + 2];
    } else {
      px[0] = Math.min(255, Math.round((rgba[p] * 255) / a));
      px[1] = Math.min(255, Math.round((rgba[p + 1] * 255) / a));
      px[2] = Math.min(255, Math.round((rgba[p + 2] * 255) / a));
    }
    px[3] = a;
    for (let r = 0; r < repeat; r++) for (let c = 0; c < channels; c++) out[o++] = px[c];
  }
  return out;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/**
 * Filters every row, choosing per row the filter with the smallest sum of residuals. `rows` holds
 * each distinct row once; every one of them stands `repeat` times in the picture.
 */
function filterRows(rows, stride, height, channels, repeat) {
  const out = Buffer.alloc((stride + 1) * height * repeat);
  const zero = new Uint8Array(stride);
  const candidates = [new Uint8Array(stride), new Uint8Array(stride), new Uint8Array(stride)];
  for (let y = 0; y < height; y++) {
    const cur = rows.subarray(y * stride, (y + 1) * stride);
    const prev = y ? rows.subarray((y - 1) * stride, y * stride) : zero;
    const [sub, up, pa] = candidates;
    const sums = [0, 0, 0];
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? cur[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      const x = cur[i];
      const r0 = (x - a) & 0xff;
      const r1 = (x - b) & 0xff;
      const r2 = (x - paeth(a, b, c)) & 0xff;
      sub[i] = r0;
      up[i] = r1;
      pa[i] = r2;
      sums[0] += r0 < 128 ? r0 : 256 - r0;
      sums[1] += r1 < 128 ? r1 : 256 - r1;
      sums[2] += r2 < 128 ? r2 : 256 - r2;
    }
    const best = sums.indexOf(Math.min(...sums));
    const base = y * repeat * (stride + 1);
    out[base] = [1, 2, 4][best];
    out.set(candidates[best], base + 1);
    // a repeated row is the row above it: "Up" with nothing left over
    for (let r = 1; r < repeat; r++) out[base + r * (stride + 1)] = 2;
  }
  return out;
}

/**
 * Encodes a rendered picture (premultiplied RGBA, `width` x `height`) as RGB, or RGBA when
 * `alpha` is set, `repeat` times larger in each direction.
 */
export function encodePng({ width, height, alpha, rgba, repeat = 1 }) {
  const channels = alpha ? 4 : 3;
  const rows = unpremultiply(rgba, width, height, channels, repeat);
  const raw = filterRows(rows, width * repeat * channels, height, channels, repeat);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width * repeat, 0);
  header.writeUInt32BE(height * repeat, 4);
  header[8] = 8;
  header[9] = alpha ? 6 : 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 8, memLevel: 9, strategy: constants.Z_FILTERED })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
