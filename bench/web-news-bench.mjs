#!/usr/bin/env node
// News figures in headless Chromium:
// - sanitising 100 different 200 KB articles with 50 pictures each (the page's own sanitiser,
//   bundled on its own), median per article, against parsing the same markup without cleaning;
// - opening such an article in the real reader (built page, fake bridge): from the click to the
//   reader laid out with the article's first screenful (the rest follows in later tasks), median,
//   against the 16.7 ms of one frame at 60 Hz and against a short article.
// Run from the repository: node bench/web-news-bench.mjs (builds web/dist if missing).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, median, serveDist } from './web-page.mjs';

const web = fileURLToPath(new URL('../web/', import.meta.url));
const dist = join(web, 'dist');
const require = createRequire(join(web, 'package.json'));
const { chromium } = require('playwright-core');
const { build } = await import(require.resolve('vite'));
const RUNS = Number(process.env.BENCH_RUNS ?? 15);
const FRAME_MS = 1000 / 60;

if (!existsSync(join(dist, 'index.html'))) execFileSync('npm', ['run', 'build'], { cwd: web, stdio: 'inherit' });

// ---- the sanitiser alone, as an IIFE exposing window.__sanitize
const out = mkdtempSync(join(tmpdir(), 'brimvale-news-bench-'));
await build({
  root: web,
  logLevel: 'silent',
  configFile: false,
  build: {
    outDir: out,
    emptyOutDir: true,
    lib: { entry: join(web, 'src/news/sanitizeArticle.ts'), name: '__sanitizer', formats: ['iife'], fileName: () => 'sanitizer.js' },
  },
});
const sanitizerJs = readFileSync(join(out, 'sanitizer.js'), 'utf8');
rmSync(out, { recursive: true, force: true });

// ---- articles of about 200 KB: 50 sections, each a heading, four paragraphs with a few links and
// some emphasis, a picture and a short list
function articleHtml(seed) {
  const sentence = 'The forges of Ironhollow burn through the night while the guilds trade ore and their stories. ';
  const paragraph = (n, k) =>
    `<p>${sentence.repeat(5)}<a href="https://example.org/${seed}/${n}/${k}">Read the notes</a> and <b>mind the cooldowns</b>. ` +
    `${sentence.repeat(4)}<em>See you in Brimvale.</em> <a href="/wiki/${n}">Wiki</a></p>`;
  const parts = [];
  for (let n = 0; n < 50; n++) {
    parts.push(
      `<h2>Part ${seed}.${n}</h2>`,
      [0, 1, 2, 3].map((k) => paragraph(n, k)).join(''),
      `<img src="https://services.brimvale.invalid/media/${seed}-${n}.png" alt="figure ${n}">`,
      '<ul><li>Warden: shield wall 32 s</li><li>Mystic: lance +6 %</li><li>Ranger: traps 1.2 s</li></ul>',
    );
  }
  return parts.join('');
}
const articles = Array.from({ length: 100 }, (_, i) => articleHtml(i));
const size = articles[0].length;

const { server, origin } = await serveDist(dist);

const browser = await launchChromium(chromium);

// ---- sanitising 100 articles, against parsing them
const context = await browser.newContext();
const page = await context.newPage();
await page.goto(`${origin}/index.html`);
await page.addScriptTag({ content: sanitizerJs });
const { clean, parse } = await page.evaluate((list) => {
  const clean = [];
  const parse = [];
  const parser = new DOMParser();
  for (const html of list) {
    let t = performance.now();
    parser.parseFromString(html, 'text/html');
    parse.push(performance.now() - t);
    t = performance.now();
    window.__sanitizer.sanitizeArticle(html);
    clean.push(performance.now() - t);
  }
  return { clean, parse };
}, articles);
await context.close();

// ---- opening the reader in the built page
function fakeBridge(items) {
  const answers = {
    is_dev_mode_available: true, is_dev_mode_unlocked: false, get_branch: 'prod',
    check_for_update: { kind: 'up_to_date', installed_version: '1.0.0', installed_path: '/g', checked_at: '', manifest: null },
    check_launcher_update: null, check_server_status: { online: true, branch: 'prod', host: 'h', player_count: 3, stale: false },
    fetch_news: items, set_active_locale: null, refresh_push_feed: [],
    get_notification_settings: { notifications_enabled: true, launch_at_login: false, close_to_tray: true, muted_categories: [], last_acked_push_id: 0, cleared_push_floor_id: 0 },
    get_playtime_stats: { total_seconds: 0, last_played_at: null }, get_player_session: null, list_player_accounts: [],
    refresh_player_profiles: [], track_launcher_event: null, set_unread_badge: null, get_platform: 'macos-universal',
    'plugin:window|current_monitor': null,
  };
  let next = 1;
  window.__BRIMVALE_IPC__ = {
    invoke(cmd) {
      if (cmd === 'plugin:event|listen') return Promise.resolve(next++);
      if (cmd in answers) return Promise.resolve(answers[cmd]);
      return Promise.reject(`${cmd} not allowed`);
    },
    transformCallback: () => next++,
    unregisterCallback() {},
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
  };
}
const item = (id, content_html) => ({
  id, title: `Article ${id}`, content_html, image_path: null, image_id: null, published: true, sort_order: id,
  created_at: '2025-03-07T10:00:00Z', updated_at: '2025-03-07T10:00:00Z',
});

async function openTimes(html) {
  const ctx = await browser.newContext({ viewport: { width: 1120, height: 900 } });
  await ctx.route('https://**', (route) => route.fulfill({ status: 404 }));
  const p = await ctx.newPage();
  await p.addInitScript(fakeBridge, [item(1, html)]);
  await p.goto(`${origin}/index.html`);
  await p.locator('.news-card').waitFor();
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    times.push(
      await p.evaluate(async () => {
        const t = performance.now();
        document.querySelector('.news-card').click();
        await Promise.resolve(); // React renders the click's update in a microtask queued before this one
        void document.querySelector('.news-modal__body').getBoundingClientRect(); // style and layout
        const spent = performance.now() - t;
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
        await new Promise((r) => setTimeout(r, 50));
        return spent;
      }),
    );
  }
  await ctx.close();
  return median(times);
}
const openBig = await openTimes(articles[0]);
const openSmall = await openTimes('<p>A short note.</p>');
await browser.close();
server.close();

const ms = (x) => `${x.toFixed(2)} ms`;
const c = median(clean);
const p = median(parse);
console.log(`sanitising 100 articles of ${(size / 1024).toFixed(0)} KB with 50 pictures: ${ms(c)} per article (median); parsing alone ${ms(p)}; ratio ${(c / p).toFixed(2)}`);
console.log(`opening such an article in the reader, click to its first screen laid out: ${ms(openBig)} (median of ${RUNS}); ${(openBig / FRAME_MS).toFixed(2)} of a 60 Hz frame; a short article ${ms(openSmall)}, ratio ${(openBig / openSmall).toFixed(2)}`);
