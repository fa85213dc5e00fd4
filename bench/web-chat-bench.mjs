#!/usr/bin/env node
// Chat figures in headless Chromium (built page, fake bridge): with a conversation open at its
// bottom, the time from a "chat-incoming" event to the new message drawn and laid out at the end of
// the thread, median, for a conversation of 5,000 messages against one of 20 messages, and against
// the 16.7 ms of one frame at 60 Hz.
// Run from the repository: node bench/web-chat-bench.mjs (builds web/dist if missing).
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, median, serveDist } from './web-page.mjs';

const web = fileURLToPath(new URL('../web/', import.meta.url));
const dist = join(web, 'dist');
const require = createRequire(join(web, 'package.json'));
const { chromium } = require('playwright-core');
const RUNS = Number(process.env.BENCH_RUNS ?? 25);
const FRAME_MS = 1000 / 60;
const ME = 1084;
const PEER = 2001;

if (!existsSync(join(dist, 'index.html'))) execFileSync('npm', ['run', 'build'], { cwd: web, stdio: 'inherit' });

const message = (id, from, to, text, at) => ({ message_id: id, client_id: `c-${id}`, branch: 'prod', sender_id: from, recipient_id: to, text, created_at: at });
function conversation(count) {
  const start = Date.UTC(2025, 2, 10, 12) - count * 60_000;
  return Array.from({ length: count }, (_, i) => {
    const mine = i % 3 === 0;
    const text = i % 7 === 0 ? `A longer message ${i} that takes two lines or more in the bubble, as players write them.` : `Message ${i}`;
    return message(i + 1, mine ? ME : PEER, mine ? PEER : ME, text, new Date(start + i * 60_000).toISOString());
  });
}

// Signed in, chat available, one friend and the thread; events reach the page through window.__emit.
function fakeBridge({ me, peer, thread }) {
  const session = { player_id: me, nickname: 'Thornwick', branch: 'prod', expires_at: 2_000_000_000 };
  const answers = {
    is_dev_mode_available: true, is_dev_mode_unlocked: false, get_branch: 'prod',
    check_for_update: { kind: 'up_to_date', installed_version: '1.0.0', installed_path: '/g', checked_at: '', manifest: null },
    check_launcher_update: null, check_server_status: { online: true, branch: 'prod', host: 'h', player_count: 3, stale: false },
    fetch_news: [], set_active_locale: null, refresh_push_feed: [],
    get_notification_settings: { notifications_enabled: true, launch_at_login: false, close_to_tray: true, muted_categories: [], last_acked_push_id: 0, cleared_push_floor_id: 0 },
    get_playtime_stats: { total_seconds: 0, last_played_at: null }, get_player_session: session,
    list_player_accounts: [{ ...session, active: true }], refresh_player_profiles: [{ ...session, active: true }],
    track_launcher_event: null, set_unread_badge: null, get_platform: 'macos-universal', 'plugin:window|current_monitor': null,
    is_chat_available: true, take_pending_chat_peer: null, notify_chat_message: null,
    chat_conversations: { branch: 'prod', conversations: [] },
    chat_social: { branch: 'prod', player_id: me, friends: [{ player_id: peer, nickname: 'Mirelle', branch: 'prod', online: true, last_seen: null, unread_count: 0 }] },
    chat_history: { branch: 'prod', peer_id: peer, messages: thread, next_cursor: null, has_more: false },
    chat_ack: { branch: 'prod', peer_id: peer, last_read_message_id: 0, unread_count: 0 },
  };
  const callbacks = new Map();
  const listeners = [];
  let next = 1;
  window.__BRIMVALE_IPC__ = {
    invoke(cmd, args) {
      if (cmd === 'plugin:event|listen') {
        listeners.push({ event: args.event, handler: args.handler });
        return Promise.resolve(next++);
      }
      if (cmd === 'plugin:event|unlisten') return Promise.resolve(null);
      if (cmd in answers) return Promise.resolve(structuredClone(answers[cmd]));
      return Promise.reject(`${cmd} not allowed`);
    },
    transformCallback(fn) { const id = next++; callbacks.set(id, fn); return id; },
    unregisterCallback(id) { callbacks.delete(id); },
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
  };
  window.__emit = (event, payload) => {
    for (const l of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id: 0, payload });
  };
}

const { server, origin } = await serveDist(dist);
const browser = await launchChromium(chromium);

async function appendTimes(count) {
  const ctx = await browser.newContext({ viewport: { width: 1120, height: 900 } });
  const page = await ctx.newPage();
  await page.addInitScript(fakeBridge, { me: ME, peer: PEER, thread: conversation(count) });
  await page.goto(`${origin}/index.html`);
  await page.locator('.header-bar').getByRole('button', { name: 'Messages', exact: true }).click();
  await page.locator('.chat-entry').click();
  await page.locator('.chat-bubble', { hasText: `Message ${count - 1}` }).first().waitFor();
  await page.waitForTimeout(300);
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    times.push(
      await page.evaluate(
        ({ id, me, peer }) =>
          new Promise((done) => {
            const text = `New message ${id}`;
            const rows = document.querySelector('.chat-thread__rows');
            const observer = new MutationObserver(() => {
              const last = rows.lastElementChild?.querySelector('.chat-bubble');
              if (last?.textContent !== text) return;
              void last.getBoundingClientRect(); // style and layout
              observer.disconnect();
              const spent = performance.now() - t;
              setTimeout(() => done(spent), 50);
            });
            observer.observe(rows, { childList: true, subtree: true });
            const t = performance.now();
            window.__emit('chat-incoming', [{ message_id: id, client_id: `n-${id}`, branch: 'prod', sender_id: peer, recipient_id: me, text, created_at: new Date().toISOString() }]);
          }),
        { id: 1_000_000 + i, me: ME, peer: PEER },
      ),
    );
  }
  const drawn = await page.locator('.chat-row').count();
  await ctx.close();
  return { time: median(times), drawn };
}

const big = await appendTimes(5000);
const small = await appendTimes(20);
await browser.close();
server.close();

const ms = (x) => `${x.toFixed(2)} ms`;
console.log(
  `a new message at the end of a conversation of 5000, event to laid out: ${ms(big.time)} (median of ${RUNS}); ` +
    `${(big.time / FRAME_MS).toFixed(2)} of a 60 Hz frame; ${big.drawn} rows drawn; 20 messages ${ms(small.time)}, ratio ${(big.time / small.time).toFixed(2)}`,
);
