import { expect, it } from 'vitest';
import { gatePercent } from './LauncherUpdateGate';

it.each([
  [null, undefined],
  [{ bytes_downloaded: 5, total_bytes: 0 }, undefined],
  [{ bytes_downloaded: 52_428_800, total_bytes: 104_857_600 }, 50],
  [{ bytes_downloaded: 1, total_bytes: 3 }, 33],
  [{ bytes_downloaded: 1, total_bytes: 200 }, 1],
  [{ bytes_downloaded: 300, total_bytes: 200 }, 100],
])('gate percent of %j is %s', (progress, percent) => expect(gatePercent(progress)).toBe(percent));
