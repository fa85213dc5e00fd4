#!/usr/bin/env node
// Page figures: the script bundle's size, time from navigation to the main
// screen's first render in headless Chromium (against a bare page served the
// same way, as the baseline), the commands sent at start-up, and the commands
// sent while the page sits hidden for ten minutes.
// Run from the repository: node bench/web-bench.mjs (builds web/dist if missing).
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync, brotliCompressSync } from 'node:zlib';
import { launchChromium, median, serveDist } from './web-page.mjs';

const web = fileURLToPath(new URL('../web/', import.meta.url));
const dist = join(web, 'dist');
const require = createRequire(join(web, 'package.json'));
const { chromium } = require('playwright-core');
const RUNS = Number(process.env.BENCH_RUNS ?? 9);

if (!existsSync(join(dist, 'index.html'))) execFileSync('npm', ['run', 'build'], { cwd: web, stdio: 'inherit' });

// ---- bundle size
const assets = readdirSync(join(dist, 'assets'));
const bundle = readFileSync(join(dist, 'assets', assets.find((f) => f.endsWith('.js'))));
const css = readFileSync(join(dist, 'assets', assets.find((f) => f.endsWith('.css'))));
const gz = gzipSync(bundle, { level: 9 }).length;
const br = brotliCompressSync(bundle).length;

// ---- a loopback server for dist, plus a bare page as the baseline
const BARE = '<!doctype html><html><head><meta charset="utf-8"></head><body><div id="root">ready</div><script>window.__firstRender = performance.now()</script></body></html>';
const { server, origin } = await serveDist(dist, { '/bare.html': BARE });

// The fake bridge answers every start-up command at once, like a healthy back end.
function fakeBridge() {
  const answers = {
    is_dev_mode_available: true, is_dev_mode_unlocked: false, get_branch: 'prod',
    check_for_update: { kind: 'up_to_date', installed_version: '1.0.0', installed_path: '/g', checked_at: '', manifest: null },
    check_launcher_update: null,
    check_server_status: { online: true, branch: 'prod', host: 'h', player_count: 3, stale: false },
    fetch_news: [], set_active_locale: null, refresh_push_feed: [],
    get_notification_settings: { notifications_enabled: true, launch_at_login: false, close_to_tray: true, muted_categories: [], last_acked_push_id: 0, cleared_push_floor_id: 0 },
    get_playtime_stats: { total_seconds: 0, last_played_at: null }, get_player_session: null, list_player_accounts: [],
    refresh_player_profiles: [], track_launcher_event: null, set_unread_badge: null, get_platform: 'macos-universal',
    'plugin:window|current_monitor': null,
  };
  const calls = [];
  const callbacks = new Map();
  let next = 1;
  window.__calls = calls;
  window.__BRIMVALE_IPC__ = {
    invoke(cmd, args) {
      calls.push(cmd);
      if (cmd === 'plugin:event|listen') return Promise.resolve(next++);
      if (cmd === 'plugin:event|unlisten') return Promise.resolve(null);
      if (cmd in answers) return Promise.resolve(answers[cmd]);
      return Promise.reject(`${cmd} not allowed`);
    },
    transformCallback(fn) { const id = next++; callbacks.set(id, fn); return id; },
    unregisterCallback(id) { callbacks.delete(id); },
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
  };
  // first render of the main screen = the play card in the document
  new MutationObserver((_, observer) => {
    if (document.querySelector('.play-card')) { window.__firstRender = performance.now(); observer.disconnect(); }
  }).observe(document, { childList: true, subtree: true });
}

const browser = await launchChromium(chromium);


async function timeTo(url, ready) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(fakeBridge);
    await page.goto(url);
    times.push(await page.waitForFunction(ready).then((h) => h.jsonValue()));
    await context.close();
  }
  return median(times);
}

const bare = await timeTo(`${origin}/bare.html`, () => window.__firstRender);
const first = await timeTo(`${origin}/index.html`, () => window.__firstRender);

// ---- commands at start-up, and while hidden for ten minutes
const context = await browser.newContext();
const page = await context.newPage();
await page.clock.install({ time: Date.now() - 10_000 });
await page.clock.pauseAt(Date.now());
await page.addInitScript(fakeBridge);
await page.goto(`${origin}/index.html`);
await page.waitForFunction(() => window.__firstRender);
await page.clock.runFor(1_000);
await page.waitForTimeout(300);
const startup = await page.evaluate(() => window.__calls.slice());
const counts = new Map();
for (const c of startup) counts.set(c, (counts.get(c) ?? 0) + 1);
const repeated = [...counts].filter(([c, n]) => n > 1 && c !== 'plugin:event|listen');

await page.evaluate(() => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
  document.dispatchEvent(new Event('visibilitychange'));
  window.__calls.length = 0;
});
await page.clock.runFor(600_000);
const hidden = await page.evaluate(() => window.__calls.slice());
const hiddenCounts = {};
for (const c of hidden) hiddenCounts[c] = (hiddenCounts[c] ?? 0) + 1;
await context.close();
await browser.close();
server.close();

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
console.log(`script bundle: ${kb(bundle.length)} raw, ${kb(gz)} gzip (${(gz / bundle.length).toFixed(3)} of raw), ${kb(br)} brotli; stylesheet ${kb(css.length)} raw, ${kb(gzipSync(css, { level: 9 }).length)} gzip`);
console.log(`first render of the main screen: ${first.toFixed(1)} ms after navigation (median of ${RUNS}); bare page ${bare.toFixed(1)} ms; ratio ${(first / bare).toFixed(2)}`);
console.log(`start-up commands: ${startup.length} sent, ${counts.size} distinct, ${startup.filter((c) => c === 'plugin:event|listen').length} of them event subscriptions`);
console.log(`  sent more than once (event subscriptions aside): ${repeated.length ? repeated.map(([c, n]) => `${c} x${n}`).join(', ') : 'none'}`);
console.log(`ten hidden minutes: ${hidden.length} commands ${JSON.stringify(hiddenCounts)} (the server status poll waits while hidden; nothing else runs on a timer)`);
