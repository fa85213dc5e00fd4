// The toast popup's page: cards from the back end's queue and from "toast://show", the size
// reports that place the popup, hiding it when the last card is gone, and a click that brings the
// main window forward with the card's chat peer.
import { afterEach, expect, it } from 'vitest';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const payload = (id: number, title: string, extra: { category?: string; peer_id?: number } = {}) => ({
  id,
  title,
  body: `Body of ${title}`,
  ...extra,
});

const cards = () => app.page.locator('.toast-card');
const titles = () => app.page.locator('.toast-card__title').allTextContents();
const argsOf = async (cmd: string) => (await app.calls(cmd)).map((c) => c.args);

it('shows queued and announced cards, three at most, reports its size and hands the clicked peer to the main window', { timeout: 90_000 }, async () => {
  app = await openLauncher({ query: '?view=toast', answers: { toast_window_ready: { hold: true } } });
  const page = app.page;
  await expect(page.evaluate(() => [document.documentElement.className, document.documentElement.style.background])).resolves.toEqual([
    'toast-window',
    'transparent',
  ]);

  // An announcement that comes before the queue's answer stands above the queued cards.
  await app.emit('toast://show', payload(1, 'Arena', { category: 'pvp_starting', peer_id: 2001 }));
  await app.waitForHeld('toast_window_ready');
  await app.resolve('toast_window_ready', [payload(7, 'Same id'), payload(7, 'Same id', { category: 'friend_request' })]);
  await page.waitForFunction(() => document.querySelectorAll('.toast-card').length === 3);
  await expect(titles()).resolves.toEqual(['Arena', 'Same id', 'Same id']);
  await expect(
    cards().evaluateAll((els) => els.map((el) => el.querySelector('.toast-card__icon svg')!.getAttribute('class'))),
  ).resolves.toEqual([expect.stringContaining('lucide-swords'), expect.stringContaining('lucide-bell-ring'), expect.stringContaining('lucide-bell-ring')]);
  const size = (await argsOf('show_toast_window')).at(-1) as { width: number; height: number };
  expect(size.width).toBe(368);
  expect(size.height).toBeGreaterThan(3 * 80);
  await app.advance(20); // the cards slide in on the next frame
  await page.waitForFunction(() => document.querySelectorAll('.toast-card.is-hidden').length === 0);

  // A fourth card pushes the oldest out at once.
  await app.emit('toast://show', payload(2, 'Auction', { category: 'auction_sold' }));
  await page.waitForFunction(() => document.querySelector('.toast-card__title')?.textContent === 'Same id');
  await expect(titles()).resolves.toEqual(['Same id', 'Same id', 'Auction']);

  // The dismiss button takes only its own card, after the slide-out; Enter on it is no click on the card.
  await cards().nth(1).getByRole('button', { name: 'Dismiss' }).focus();
  await page.keyboard.press('Enter');
  await app.advance(240);
  await page.waitForFunction(() => document.querySelectorAll('.toast-card').length === 2);
  await expect(titles()).resolves.toEqual(['Same id', 'Auction']);
  expect(await app.count('focus_main_from_toast')).toBe(0);

  // A card with a peer: a click anywhere else hands the peer over and clears every card.
  await app.emit('toast://show', payload(3, 'Mirelle wrote', { peer_id: 2001 }));
  await app.advance(20);
  await cards().filter({ hasText: 'Mirelle wrote' }).locator('.toast-card__body').click();
  await cards().first().waitFor({ state: 'detached' });
  expect(await argsOf('focus_main_from_toast')).toEqual([{ peerId: 2001 }]);
  expect(await app.count('hide_toast_window')).toBe(0);
  await app.advance(300);
  await app.waitForCall('hide_toast_window');

  // Back again: a card without a peer, opened from the keyboard, hands over none.
  const reports = await app.count('show_toast_window');
  await app.emit('toast://show', payload(4, 'Tribute due', { category: 'wyrm_tribute' }));
  await app.waitForCall('show_toast_window', reports + 1);
  await cards().first().focus();
  await page.keyboard.press('Enter');
  expect((await argsOf('focus_main_from_toast')).at(-1)).toEqual({ peerId: null });

  // Left alone, a card goes after its six seconds, and the popup after it.
  await app.emit('toast://show', payload(5, 'Lottery', { category: 'lottery_win' }));
  await cards().first().waitFor();
  const hides = await app.count('hide_toast_window');
  await app.advance(6000 + 240);
  await cards().first().waitFor({ state: 'detached' });
  await app.advance(300);
  await app.waitForCall('hide_toast_window', hides + 1);
});

it('hides the popup after an empty drain and makes the page transparent itself when asked by the fragment', async () => {
  app = await openLauncher({ query: '#toast', answers: { toast_window_ready: { ok: [] } } });
  const page = app.page;
  await app.waitForCall('toast_window_ready');
  await expect(page.evaluate(() => [document.documentElement.className, document.documentElement.style.background, document.body.style.background])).resolves.toEqual(['', 'transparent', 'transparent']);
  expect(await app.count('hide_toast_window')).toBe(0);
  await app.advance(300);
  await app.waitForCall('hide_toast_window');
  expect(await app.count('show_toast_window')).toBe(0);
});
