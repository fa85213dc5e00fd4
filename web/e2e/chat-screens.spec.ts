// Pictures of the chat panel for a person to look at (test-output/, not tracked): the list, a
// thread with its states and the composer at the main window's first size and its smallest, and
// the panel's connection and sign-in states at the smallest. Each must fit the window with no text
// spilling out.
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import {
  ME,
  NOW,
  ago,
  chatAnswers,
  chatMessage,
  conversation,
  conversations,
  friend,
  historyPage,
  social,
} from './harness/chat';
import { openLauncher, useBrowser, windowSizes, type Launcher } from './harness/launcher';
import { layoutFaults } from './harness/look';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const out = fileURLToPath(new URL('../test-output/', import.meta.url));

const friends = [
  friend(2001, 'Mirelle', true),
  friend(2002, 'Iron Fox', false, ago(60 * 26)),
  friend(2003, 'Ashgrove the Patient Cartographer of Distant Shores', true),
  friend(2004, 'bramble', false, ago(60 * 24 * 9)),
  friend(2005, '', false),
  friend(2006, 'Quillon', true),
];
const chats = conversations([
  conversation(2001, chatMessage(90, 2001, ME, 'Are you coming to the Forest arena tonight? We need a healer.', ago(2)), 3),
  conversation(2002, chatMessage(80, ME, 2002, 'Sold the greatsword, thanks for the tip!', ago(95))),
  conversation(3999, chatMessage(70, 3999, ME, 'gg', ago(60 * 24 * 3)), 120),
]);
const at = (day: number, hour: number, minute: number) => new Date(Date.UTC(2025, 2, day, hour, minute)).toISOString();
const talk = [
  chatMessage(40, 2001, ME, 'Hey! Did you see the patch notes?', at(8, 19, 2)),
  chatMessage(41, 2001, ME, 'They changed the wyrm tribute timer again 😅', at(8, 19, 3)),
  chatMessage(42, ME, 2001, 'Yes — the new timer is much better for our guild.', at(8, 19, 10)),
  chatMessage(43, ME, 2001, 'Want to run the catacombs later?', at(8, 19, 11)),
  chatMessage(50, 2001, ME, 'Sure. Bring potions, the last boss hits hard.\nAnd the key!', at(9, 21, 40)),
  chatMessage(60, ME, 2001, 'Oncemoreuntothebreachdearfriendsoncemoreorclosethewallupwithourenglishdead', at(10, 11, 20)),
  chatMessage(90, 2001, ME, 'Are you coming to the Forest arena tonight? We need a healer.', ago(2)),
];

const shot = async (what: string) => {
  const { width, height } = app.page.viewportSize()!;
  await app.page.evaluate(() => document.fonts.ready);
  await app.page.screenshot({ path: `${out}chat-${what}-${width}x${height}.png`, animations: 'disabled' });
};
const fits = async () => {
  const panel = app.page.locator('.chat-panel');
  await panel.waitFor();
  // Texts for screen readers only are clipped on purpose; the composer's field scrolls its text.
  const faults = await layoutFaults(panel);
  expect(faults.filter((f) => !f.includes('.sr-only') && !f.includes(': textarea.'))).toEqual([]);
};
// The slide-in starts at the next animation frame, which the page's paused clock must give.
const panelIn = async () => {
  await app.advance(20);
  await app.page.waitForFunction(() => {
    const panel = document.querySelector('.chat-panel');
    return panel?.classList.contains('is-shown') && Math.abs(panel.getBoundingClientRect().right - innerWidth) < 1;
  });
};

describe.each(windowSizes)('chat panel at the $name size', ({ width, height }) => {
  it('list, thread, composer and emoji picker', { timeout: 120_000 }, async () => {
    await mkdir(out, { recursive: true });
    app = await openLauncher({
      viewport: { width, height },
      time: NOW,
      answers: chatAnswers({
        chat_conversations: { ok: chats },
        chat_social: { ok: social(friends) },
        chat_history: { ok: historyPage(2001, talk, true) },
        chat_send: [{ err: 'chat http 503: unavailable' }, { hold: true }],
      }),
    });
    const page = app.page;
    await page.getByRole('button', { name: 'Messages' }).click();
    await app.emit('chat-state', { connected: true });
    await panelIn();
    await page.locator('.chat-entry').nth(6).waitFor();
    await fits();
    await shot('list');

    await page.locator('.chat-entry', { hasText: 'Mirelle' }).click();
    await page.locator('.chat-bubble', { hasText: 'healer' }).waitFor();
    await page.locator('.chat-composer__input').fill('The catacombs were great — same time tomorrow?');
    await page.keyboard.press('Enter');
    await page.locator('.chat-message__retry').waitFor();
    await page.locator('.chat-composer__input').fill('On my way 🛡️');
    await page.keyboard.press('Enter');
    await page.locator('.chat-bubble.is-pending').waitFor();
    await fits();
    await shot('thread');

    await page.locator('.chat-thread__scroll').evaluate((el) => el.scrollTo(0, 0));
    await page.locator('.chat-composer__input').fill('x'.repeat(170));
    await page.getByRole('button', { name: 'Add emoji' }).click();
    await page.getByRole('dialog', { name: 'Emoji picker' }).waitFor();
    await fits();
    await shot('composer');
  });
});

// The panel is as wide at both sizes; its short states are looked at in the smaller window only.
describe('chat panel states at the minimum size', () => {
  const { width, height } = windowSizes[windowSizes.length - 1];
  it('connection, sign-in and empty states', { timeout: 120_000 }, async () => {
    await mkdir(out, { recursive: true });
    app = await openLauncher({
      viewport: { width, height },
      time: NOW,
      answers: chatAnswers({
        // Empty at start-up and at the opening; the friends poll brings one.
        chat_social: [{ ok: social([]) }, { ok: social([]) }, { ok: social([friend(2001, 'Mirelle', false, ago(50))]) }],
      }),
    });
    const page = app.page;
    await page.getByRole('button', { name: 'Messages' }).click();
    await panelIn();
    await page.getByText('No friends yet').waitFor();
    await fits();
    await shot('empty-reconnecting');

    await app.emit('chat-state', { connected: false, reason: 'relogin_required' });
    await page.getByText('Your sign-in needs a refresh.').waitFor();
    await fits();
    await shot('relogin');

    await app.emit('chat-state', { connected: true });
    await app.advance(30_000);
    await page.locator('.chat-entry', { hasText: 'Mirelle' }).click();
    await page.getByText('No messages yet. Say hello!').waitFor();
    await fits();
    await shot('thread-empty');
    await app.close();

    app = await openLauncher({ viewport: { width, height }, time: NOW });
    await app.page.getByRole('button', { name: 'Messages' }).click();
    await app.page.getByText('Message your in-game friends').waitFor();
    await panelIn();
    await fits();
    await shot('signed-out');
  });
});
