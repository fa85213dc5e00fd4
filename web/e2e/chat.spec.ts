import { afterEach, describe, expect, it } from 'vitest';
import {
  ME,
  NOW,
  ack,
  ago,
  chatAnswers,
  chatMessage,
  conversation,
  conversations,
  friend,
  historyPage,
  session,
  social,
  thread,
} from './harness/chat';
import { expectFocusAt, expectGoingRound } from './harness/focus';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';

// Each test walks many steps through the page; on a busy machine one round trip takes a second.
const STEPS_TIMEOUT_MS = 90_000;

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const page = () => app.page;
const chatButton = () => page().locator('.header-bar').getByRole('button', { name: 'Messages', exact: true });
const panel = () => page().getByRole('dialog', { name: 'Messages' });
const PANEL = '.chat-panel';
const row = (name: string) => panel().locator('.chat-entry', { hasText: name });
const bubbles = () => panel().locator('.chat-bubble');
const composer = () => panel().getByRole('textbox', { name: 'Write a message…' });
const argsOf = async (cmd: string) => (await app.calls(cmd)).map((c) => c.args);

/** Opens the panel from the header; the slide-in waits for an animation frame of the paused clock. */
async function openPanel() {
  await chatButton().click();
  await panel().waitFor();
  await app.advance(20);
}

/** Opens a row's thread and waits for its composer to take the focus. */
async function openThread(name: string) {
  await row(name).click();
  await composer().waitFor();
  await app.advance(20);
}

const focused = () => page().evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);
/** Whether the page counts as having the keyboard focus (headless windows report it unreliably). */
const setWindowFocus = (has: boolean) =>
  page().evaluate((h) => {
    document.hasFocus = () => h;
  }, has);

describe('chat lists', { timeout: STEPS_TIMEOUT_MS }, () => {
  it('loads conversations and friends at sign-in, counts unread in the header and the dock, refreshes on opening and polls friends', async () => {
    app = await openLauncher({
      time: NOW,
      answers: chatAnswers({
        chat_conversations: {
          ok: conversations([
            conversation(2001, chatMessage(9, 2001, ME, 'Healer needed', ago(2)), 3),
            conversation(2002, chatMessage(8, ME, 2002, 'Thanks!', ago(95))),
            conversation(3999, chatMessage(7, 3999, ME, 'gg', ago(60 * 24 * 8)), 100),
          ]),
        },
        chat_social: {
          ok: social([
            friend(2001, 'Mirelle', true),
            friend(2002, 'Iron Fox', false, ago(60)),
            friend(2004, 'bramble', false, ago(60 * 24 * 2)),
            friend(2005, '', true),
          ]),
        },
      }),
    });
    await chatButton().locator('.count-badge', { hasText: '99+' }).waitFor();
    expect((await app.calls()).map((c) => c.cmd).filter((c) => c.startsWith('chat_') || c === 'is_chat_available')).toEqual([
      'is_chat_available',
      'chat_conversations',
      'chat_social',
    ]);
    await page().waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.cmd === 'set_unread_badge' && c.args.count === 103));

    await openPanel();
    await app.waitForCall('chat_social', 2);
    expect(await app.count('chat_conversations')).toBe(2);
    await row('bramble').waitFor();
    // The keyboard starts at the first control and goes round inside the panel, both ways.
    await expectFocusAt(page(), PANEL, 'Close');
    const controls = ['Close', ...(await panel().locator('.chat-entry').allTextContents())];
    expect(controls.at(-1)).toMatch(/bramble/);
    await expectGoingRound(page(), PANEL, controls, 'Shift+Tab');
    await expectGoingRound(page(), PANEL, controls, 'Tab');
    const rows = await panel()
      .locator('.chat-entry')
      .evaluateAll((els) =>
        els.map((el) => [
          el.querySelector('.chat-entry__name')!.textContent,
          el.querySelector('.chat-entry__age')?.textContent ?? null,
          el.querySelector('.chat-entry__preview')!.textContent,
          el.querySelector('.chat-entry__unread')?.textContent ?? null,
          el.querySelector('.chat-entry__unread')?.getAttribute('aria-label') ?? null,
          el.querySelector('.sr-only')?.textContent ?? null,
        ]),
      );
    expect(rows).toEqual([
      ['Mirelle', '2m', 'Healer needed', '3', '3 unread messages', 'In game'],
      ['Iron Fox', '1h', 'You: Thanks!', null, null, 'Not in game'],
      ['Player 3999', '1w', 'gg', '99+', '100 unread messages', null],
      ['Player 2005', null, 'In game', null, null, 'In game'],
      ['bramble', null, 'Not in game · 2d', null, null, 'Not in game'],
    ]);
    await expect(panel().locator('.chat-list__section').allTextContents()).resolves.toEqual(['Chats', 'Friends2 in game']);
    await expect(panel().locator('.chat-list__identity').textContent()).resolves.toBe(
      `Your player ID: ${ME} · Share this so friends can add you in the game.`,
    );

    // Staying open refreshes nothing more; the friends list follows its 30 s poll.
    await app.advance(30_000);
    await app.waitForCall('chat_social', 3);
    expect(await app.count('chat_conversations')).toBe(2);

    // Closed and opened again: both lists once more.
    await page().keyboard.press('Escape');
    await panel().waitFor({ state: 'detached' });
    await expect(focused()).resolves.toBe('Messages');
    await openPanel();
    await app.waitForCall('chat_conversations', 3);
    await app.waitForCall('chat_social', 4);
  });
});

describe('a conversation', { timeout: STEPS_TIMEOUT_MS }, () => {
  it('opens at its latest page, acknowledges it, loads earlier pages in place and steps back with Escape', async () => {
    const latest = thread(2001, 30, 31, 1);
    app = await openLauncher({
      time: NOW,
      answers: chatAnswers({
        chat_social: { ok: social([friend(2001, 'Mirelle', true)]) },
        chat_history: [{ ok: historyPage(2001, latest, true) }, { hold: true }],
      }),
    });
    await openPanel();
    await openThread('Mirelle');
    await bubbles().filter({ hasText: 'Message 60' }).waitFor();
    await expect(focused()).resolves.toBe('Write a message…');
    expect(await argsOf('chat_history')).toEqual([{ peerId: 2001, before: null }]);
    await app.waitForCall('chat_conversations', 3); // start-up, opening, after the acknowledgement
    expect(await argsOf('chat_ack')).toEqual([{ peerId: 2001, upToMessageId: 60 }]);
    await expect(panel().getByRole('log', { name: 'Mirelle' }).getAttribute('aria-live')).resolves.toBe('polite');

    const scroller = panel().locator('.chat-thread__scroll');
    await scroller.evaluate((el) => el.scrollTo(0, 0));
    await bubbles().filter({ hasText: /^Message 31$/ }).waitFor();
    const topOf31 = () =>
      page().evaluate(() => {
        const bubble = Array.from(document.querySelectorAll('.chat-bubble')).find((b) => b.textContent === 'Message 31')!;
        return bubble.getBoundingClientRect().top;
      });
    const before = await topOf31();
    const earlier = panel().getByRole('button', { name: 'Load earlier' });
    await earlier.click();
    await app.waitForHeld('chat_history');
    await expect(earlier.isDisabled()).resolves.toBe(true);
    await expect(earlier.locator('svg.animate-spin').count()).resolves.toBe(1);
    await app.resolve('chat_history', historyPage(2001, thread(2001, 30, 1, 40), false));
    await earlier.waitFor({ state: 'detached' });
    // The message that was first in view stays where it was.
    expect(Math.abs((await topOf31()) - before)).toBeLessThan(2);
    expect((await argsOf('chat_history'))[1]).toEqual({ peerId: 2001, before: 31 });
    expect(await app.count('chat_ack')).toBe(1); // older pages acknowledge nothing
    await scroller.evaluate((el) => el.scrollTo(0, 0));
    await bubbles().filter({ hasText: /^Message 1$/ }).waitFor();

    await page().keyboard.press('Escape');
    await row('Mirelle').waitFor();
    await page().keyboard.press('Escape');
    await panel().waitFor({ state: 'detached' });
  });

  it('keeps a long thread to a window of rows, follows new messages at the bottom and offers a jump from further up', async () => {
    app = await openLauncher({
      time: NOW,
      answers: chatAnswers({
        chat_social: { ok: social([friend(2001, 'Mirelle', true)]) },
        chat_history: { ok: historyPage(2001, thread(2001, 5000, 1, 1)) },
      }),
    });
    await openPanel();
    await openThread('Mirelle');
    const scroller = panel().locator('.chat-thread__scroll');
    const last = bubbles().filter({ hasText: /^Message 5000$/ });
    await last.waitFor();
    expect(await panel().locator('.chat-row').count()).toBeLessThan(80);
    const distanceFromBottom = () => scroller.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    /** Scrolls to `fromBottom` px above the bottom and waits for the page to have seen the scroll. */
    const scrollAbove = (fromBottom: number) =>
      scroller.evaluate(
        (el, d) =>
          new Promise<void>((done) => {
            el.addEventListener('scroll', () => done(), { once: true });
            el.scrollTo(0, el.scrollHeight - el.clientHeight - d);
          }),
        fromBottom,
      );
    expect(await distanceFromBottom()).toBeLessThan(1);

    let id = 6000;
    const incoming = () => app.emit('chat-incoming', [chatMessage(++id, 2001, ME, `New ${id}`, NOW.toISOString())]);
    const jump = panel().getByRole('button', { name: 'Jump to latest' });

    // 47 px from the bottom still follows; 48 px shows the jump button instead.
    await scrollAbove(47);
    await incoming();
    await bubbles().filter({ hasText: `New ${id}` }).waitFor();
    await page().waitForFunction(() => {
      const el = document.querySelector('.chat-thread__scroll')!;
      return el.scrollHeight - el.scrollTop - el.clientHeight < 1;
    });
    expect(await jump.count()).toBe(0);
    await scrollAbove(48);
    await incoming();
    await jump.waitFor();
    expect(await distanceFromBottom()).toBeGreaterThan(47);

    // The first message is reachable, and the jump returns to the newest.
    await scroller.evaluate((el) => el.scrollTo(0, 0));
    await bubbles().filter({ hasText: /^Message 1$/ }).waitFor();
    expect(await panel().locator('.chat-row').count()).toBeLessThan(80);
    await jump.click();
    await bubbles().filter({ hasText: `New ${id}` }).waitFor();
    await jump.waitFor({ state: 'detached' });
  });
});

describe('sending', { timeout: STEPS_TIMEOUT_MS }, () => {
  const open = async (answers = {}) => {
    app = await openLauncher({
      time: NOW,
      answers: chatAnswers({ chat_social: { ok: social([friend(2001, 'Mirelle', true)]) }, chat_send: { hold: true }, ...answers }),
    });
    await openPanel();
    await openThread('Mirelle');
    await panel().getByText('No messages yet. Say hello!').waitFor();
  };
  const sent = async (n: number) => (await app.calls('chat_send'))[n - 1].args as { recipientId: number; text: string; clientId: string };
  const echo = (id: number, text: string, clientId: string) => chatMessage(id, ME, 2001, text, NOW.toISOString(), clientId);

  it('sends on Enter, never while an input method composes, and makes one message of the reply and the echo in either order', async () => {
    await open();
    const field = composer();
    await field.fill('かな');
    await field.evaluate((el) => {
      el.dispatchEvent(new CompositionEvent('compositionstart', { data: '' }));
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true }));
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true, cancelable: true }));
      el.dispatchEvent(new CompositionEvent('compositionend', { data: 'かな' }));
    });
    await field.press('Shift+Enter');
    await field.pressSequentially('next line');
    expect(await app.count('chat_send')).toBe(0);
    await expect(field.inputValue()).resolves.toBe('かな\nnext line');

    // The reply first, then the echo.
    await field.fill('  Hello there  ');
    await field.press('Enter');
    await app.waitForHeld('chat_send');
    const first = await sent(1);
    expect(first).toMatchObject({ recipientId: 2001, text: 'Hello there' });
    expect(first.clientId).toMatch(/^[0-9a-f-]{36}$/);
    await expect(field.inputValue()).resolves.toBe('');
    await panel().locator('.chat-bubble.is-pending', { hasText: 'Hello there' }).waitFor();
    await app.resolve('chat_send', ack(echo(101, 'Hello there', first.clientId)));
    await panel().locator('.chat-bubble.is-pending').waitFor({ state: 'detached' });
    await app.emit('chat-incoming', [echo(101, 'Hello there', first.clientId)]);

    // The echo first, then the reply.
    await field.fill('Second');
    await panel().getByRole('button', { name: 'Send' }).click();
    await app.waitForHeld('chat_send');
    const second = await sent(2);
    await app.emit('chat-incoming', [echo(102, 'Second', second.clientId)]);
    await panel().locator('.chat-bubble.is-pending').waitFor({ state: 'detached' });
    await app.resolve('chat_send', ack(echo(102, 'Second', second.clientId)));
    await app.waitForCall('chat_conversations', 4);
    await expect(bubbles().allTextContents()).resolves.toEqual(['Hello there', 'Second']);

    // Opened again, the service's history holds both: still one each.
    await app.setAnswer('chat_history', { ok: historyPage(2001, [echo(101, 'Hello there', first.clientId), echo(102, 'Second', second.clientId)]) });
    await page().keyboard.press('Escape');
    await openThread('Mirelle');
    await app.waitForCall('chat_history', 2);
    await app.waitForCall('chat_ack', 1);
    await expect(bubbles().allTextContents()).resolves.toEqual(['Hello there', 'Second']);
    expect(await app.count('notify_chat_message')).toBe(0); // the player's own echoes raise nothing
  });

  it('marks a failed send and retries it under the same client id; blank texts send nothing; the counter and emoji keep to 200', async () => {
    await open({ chat_send: [{ err: 'chat http 503: busy' }, { ok: null }] });
    const field = composer();
    const sendButton = panel().getByRole('button', { name: 'Send' });
    await field.fill('Ping');
    await field.press('Enter');
    const retry = panel().getByRole('button', { name: 'Failed · Retry' });
    await retry.waitFor();
    await panel().locator('.chat-bubble.is-failed', { hasText: 'Ping' }).waitFor();
    const { clientId } = await sent(1);
    await app.setAnswer('chat_send', { ok: { ...ack(echo(200, 'Ping', clientId), true) } });
    await retry.click();
    await retry.waitFor({ state: 'detached' });
    expect(await sent(2)).toEqual({ recipientId: 2001, text: 'Ping', clientId });
    await panel().locator('.chat-bubble.is-failed').waitFor({ state: 'detached' });
    await expect(bubbles().allTextContents()).resolves.toEqual(['Ping']);

    await field.fill(' \n  ');
    await expect(sendButton.isDisabled()).resolves.toBe(true);
    await field.press('Enter');
    expect(await app.count('chat_send')).toBe(2);

    const counter = panel().locator('.chat-composer__count');
    await field.fill('a'.repeat(159));
    await expect(counter.count()).resolves.toBe(0);
    await field.fill('a'.repeat(160));
    await expect(counter.textContent()).resolves.toBe('160/200');
    await field.fill('a'.repeat(200));
    await panel().locator('.chat-composer__count.is-full', { hasText: '200/200' }).waitFor();
    await field.press('End');
    await field.pressSequentially('bc');
    await expect(field.inputValue()).resolves.toHaveLength(200);

    // The shield is three code units: refused at 198. A two-unit emoji still fits.
    const emoji = async (name: string) => {
      await panel().getByRole('button', { name: 'Add emoji' }).click();
      await panel().getByRole('dialog', { name: 'Emoji picker' }).getByRole('button', { name, exact: true }).click();
      await app.advance(20);
    };
    await field.fill('a'.repeat(198));
    await emoji('\u{1F6E1}\uFE0F');
    await expect(field.inputValue()).resolves.toBe('a'.repeat(198));
    await field.fill('a'.repeat(100));
    await field.evaluate((el: HTMLTextAreaElement) => el.setSelectionRange(50, 60));
    await emoji('\u{1F600}');
    await expect(field.inputValue()).resolves.toBe(`${'a'.repeat(50)}\u{1F600}${'a'.repeat(40)}`);
    await expect(field.evaluate((el: HTMLTextAreaElement) => el.selectionStart)).resolves.toBe(52);

    // Escape in the open picker closes it and leaves the thread in one press; the text stays.
    await panel().getByRole('button', { name: 'Add emoji' }).click();
    await page().keyboard.press('Escape');
    await row('Mirelle').waitFor();
    await expect(panel().getByRole('dialog', { name: 'Emoji picker' }).count()).resolves.toBe(0);
    await page().keyboard.press('Escape');
    await openPanel();
    await openThread('Mirelle');
    await expect(field.inputValue()).resolves.toHaveLength(92);
  });
});

describe('incoming messages', { timeout: STEPS_TIMEOUT_MS }, () => {
  it('are read in the visible thread and otherwise notify, pulse the chat button and count as unread', async () => {
    app = await openLauncher({
      time: NOW,
      answers: chatAnswers({
        chat_social: { ok: social([friend(2001, 'Mirelle', true), friend(2002, 'Iron Fox', true)]) },
        chat_history: { ok: historyPage(2001, thread(2001, 3, 1, 5)) },
      }),
    });
    const pulse = () => chatButton().locator('.tool-button__pulse');
    await openPanel();
    await openThread('Mirelle');
    await setWindowFocus(true);
    const acks = await app.count('chat_ack');

    // The open thread, with the window in front: read at once, nothing raised.
    await app.emit('chat-incoming', [chatMessage(10, 2001, ME, 'In view', NOW.toISOString())]);
    await bubbles().filter({ hasText: 'In view' }).waitFor();
    await app.waitForCall('chat_ack', acks + 1);
    expect((await argsOf('chat_ack')).at(-1)).toEqual({ peerId: 2001, upToMessageId: 10 });
    expect(await app.count('notify_chat_message')).toBe(0);
    expect(await pulse().count()).toBe(0);

    // Another peer, then two peers in one batch: one notification per batch, for the last sender.
    await app.setAnswer('chat_conversations', { ok: conversations([conversation(2002, chatMessage(11, 2002, ME, 'Psst', ago(0)), 2)]) });
    await app.emit('chat-incoming', [chatMessage(11, 2002, ME, 'Psst', NOW.toISOString())]);
    await app.waitForCall('notify_chat_message');
    await pulse().waitFor();
    await chatButton().locator('.count-badge', { hasText: '2' }).waitFor();
    await page().waitForFunction(() => (window as any).__fake.calls.some((c: any) => c.cmd === 'set_unread_badge' && c.args.count === 2));
    await app.emit('chat-incoming', [chatMessage(12, 2001, ME, 'One', NOW.toISOString()), chatMessage(13, 2002, ME, 'Two', NOW.toISOString())]);
    await app.waitForCall('notify_chat_message', 2);
    expect(await argsOf('notify_chat_message')).toEqual([{ peerId: 2002 }, { peerId: 2002 }]);
    // The pulse ends 2.5 s after it began; the second batch did not restart it.
    await app.advance(2_500);
    await pulse().waitFor({ state: 'detached' });

    // The same thread with the window in the background: a notification, no acknowledgement until focus.
    const before = await app.count('chat_ack');
    await setWindowFocus(false);
    await app.emit('chat-incoming', [chatMessage(14, 2001, ME, 'Behind', NOW.toISOString())]);
    await app.waitForCall('notify_chat_message', 3);
    await pulse().waitFor();
    expect(await app.count('chat_ack')).toBe(before);
    await setWindowFocus(true);
    await page().evaluate(() => window.dispatchEvent(new Event('focus')));
    await app.waitForCall('chat_ack', before + 1);
    expect((await argsOf('chat_ack')).at(-1)).toEqual({ peerId: 2001, upToMessageId: 14 });

    // The player's own message sent from elsewhere: merged, raises nothing.
    await app.emit('chat-incoming', [chatMessage(15, ME, 2001, 'From my phone', NOW.toISOString(), 'phone-1')]);
    await bubbles().filter({ hasText: 'From my phone' }).waitFor();
    expect(await app.count('notify_chat_message')).toBe(3);

    // A message for a peer never opened makes that peer's thread.
    await page().keyboard.press('Escape');
    await app.emit('chat-incoming', [chatMessage(16, 2002, ME, 'Anyone there?', NOW.toISOString())]);
    await app.setAnswer('chat_history', { err: 'chat http 502: bad gateway' });
    await openThread('Iron Fox');
    await expect(bubbles().allTextContents()).resolves.toEqual(['Psst', 'Two', 'Anyone there?']);

    // Opening the panel ends a pulse at once.
    await page().keyboard.press('Escape');
    await page().keyboard.press('Escape');
    await app.emit('chat-incoming', [chatMessage(17, 2002, ME, 'Hello?', NOW.toISOString())]);
    await pulse().waitFor();
    await openPanel();
    await pulse().waitFor({ state: 'detached' });
  });
});

describe('accounts and connection', { timeout: STEPS_TIMEOUT_MS }, () => {
  it('drops answers that were asked for the previous account', async () => {
    const ann = session(ME, 'Ann');
    const bo = session(2222, 'Bo');
    const rows = [
      { ...ann, active: true },
      { ...bo, active: false },
    ];
    app = await openLauncher({
      time: NOW,
      answers: chatAnswers({
        get_player_session: { ok: ann },
        list_player_accounts: { ok: rows },
        refresh_player_profiles: { ok: rows },
        switch_player_account: { ok: bo },
        chat_social: [{ ok: social([friend(2001, 'Mirelle', true)]) }, { hold: true }],
        chat_conversations: [{ ok: conversations([]) }, { hold: true }],
        chat_history: { hold: true },
        chat_send: { hold: true },
      }),
    });
    await openPanel();
    await app.waitForHeld('chat_social');
    await app.waitForHeld('chat_conversations');
    await openThread('Mirelle');
    await app.waitForHeld('chat_history');
    await composer().fill('for Ann only');
    await composer().press('Enter');
    await app.waitForHeld('chat_send');
    const { clientId } = (await app.calls('chat_send'))[0].args as { clientId: string };

    // Switch to Bo; his chat starts with his own lists.
    const boRows = [
      { ...ann, active: false },
      { ...bo, active: true },
    ];
    await app.setAnswer('list_player_accounts', { ok: boRows });
    await app.setAnswer('refresh_player_profiles', { ok: boRows });
    await app.setAnswer('get_player_session', { ok: bo });
    await app.setAnswer('chat_social', { ok: social([friend(2001, 'Mirelle (Bo)', false)], 2222) });
    await app.setAnswer('chat_conversations', { ok: conversations([]) });
    await app.setAnswer('chat_history', { ok: historyPage(2001, [chatMessage(500, 2001, 2222, 'Hi Bo', ago(1))]) });
    await page().keyboard.press('Escape');
    await page().keyboard.press('Escape');
    await page().locator('.account-toggle').click();
    await page().locator('.account-menu__account', { hasText: 'Bo' }).click();
    await app.waitForCall('chat_social', 3);

    // Ann's answers come in late.
    await app.resolve('chat_social', social([friend(2001, 'Mirelle', true), friend(4000, 'Ann friend', true)]));
    await app.resolve('chat_conversations', conversations([conversation(2001, chatMessage(99, 2001, ME, 'Ann secret', ago(1)), 5)]));
    await app.resolve('chat_history', historyPage(2001, [chatMessage(98, 2001, ME, 'Ann history', ago(2))]));
    await app.resolve('chat_send', ack(chatMessage(97, ME, 2001, 'for Ann only', ago(0), clientId)));

    await openPanel();
    await row('Mirelle (Bo)').waitFor();
    await expect(panel().locator('.chat-entry__name').allTextContents()).resolves.toEqual(['Mirelle (Bo)']);
    await expect(panel().locator('.chat-list__identity').textContent()).resolves.toMatch(/^Your player ID: 2222 /);
    await expect(chatButton().locator('.count-badge').count()).resolves.toBe(0);
    await openThread('Mirelle (Bo)');
    await bubbles().filter({ hasText: 'Hi Bo' }).waitFor();
    await expect(bubbles().allTextContents()).resolves.toEqual(['Hi Bo']);
  });

  it('shows the connection, asks for a new sign-in when the back end needs one, and invites a signed-out player', async () => {
    app = await openLauncher({ time: NOW, answers: chatAnswers({ player_logout: { ok: null } }) });
    await openPanel();
    const strip = panel().locator('.chat-panel__strip');
    const dot = panel().locator('.chat-panel__status');
    await expect(strip.textContent()).resolves.toBe('Reconnecting…');
    await expect(dot.getAttribute('title')).resolves.toBe('Reconnecting…');
    await app.emit('chat-state', { connected: true });
    await strip.waitFor({ state: 'detached' });
    await expect(dot.getAttribute('title')).resolves.toBe('Connected');
    await app.emit('chat-state', { connected: false });
    await expect(strip.textContent()).resolves.toBe('Reconnecting…');
    await app.emit('chat-state', { connected: false, reason: 'relogin_required' });
    await strip.getByText('Your sign-in needs a refresh.').waitFor();

    // The back end drops the stale account: nobody is left.
    await app.setAnswer('list_player_accounts', { ok: [] });
    await app.setAnswer('refresh_player_profiles', { ok: [] });
    await strip.getByRole('button', { name: 'Sign in again' }).click();
    await page().getByRole('dialog', { name: 'Sign in' }).waitFor();
    expect(await app.count('player_logout')).toBe(1);
    await panel().waitFor({ state: 'detached' });
    await page().keyboard.press('Escape');

    await openPanel();
    await panel().getByText('Message your in-game friends').waitFor();
    await expect(strip.count()).resolves.toBe(0);
    await panel().getByRole('button', { name: 'Sign in', exact: true }).click();
    await page().getByRole('dialog', { name: 'Sign in' }).waitFor();
  });

  it('opens the conversation of a clicked chat notification', async () => {
    app = await openLauncher({
      time: NOW,
      answers: chatAnswers({
        chat_social: { ok: social([friend(2001, 'Mirelle', true)]) },
        take_pending_chat_peer: [{ ok: null }, { ok: 2001 }, { ok: null }],
        chat_history: { ok: historyPage(2001, [chatMessage(5, 2001, ME, 'Over here!', ago(1))]) },
      }),
    });
    await app.waitForCall('take_pending_chat_peer'); // once chat is ready
    await app.emit('chat-notification-open', null);
    await bubbles().filter({ hasText: 'Over here!' }).waitFor();
    expect(await argsOf('chat_history')).toEqual([{ peerId: 2001, before: null }]);
    await page().waitForFunction(() =>
      (window as any).__fake.calls.some((c: any) => c.cmd === 'track_launcher_event' && c.args.eventName === 'chat_open'),
    );
  });

  it('shows message texts and nicknames as text, never as markup', async () => {
    const markup = '<img src="/brand/LogoFull.png" onload="window.__ran = 1"><b>bold</b>';
    app = await openLauncher({
      time: NOW,
      answers: chatAnswers({
        chat_social: { ok: social([friend(2001, markup, true)]) },
        chat_conversations: { ok: conversations([conversation(2001, chatMessage(5, 2001, ME, markup, ago(1)))]) },
        chat_history: { ok: historyPage(2001, [chatMessage(5, 2001, ME, markup, ago(1))]) },
      }),
    });
    await openPanel();
    await expect(panel().locator('.chat-entry__name').textContent()).resolves.toBe(markup);
    await expect(panel().locator('.chat-entry__preview').textContent()).resolves.toBe(markup);
    await row('bold').click();
    await expect(bubbles().textContent()).resolves.toBe(markup);
    await expect(panel().locator('.chat-panel__peer-name').textContent()).resolves.toBe(markup);
    await expect(panel().locator('img, b').count()).resolves.toBe(0);
    await expect(page().evaluate(() => (window as any).__ran)).resolves.toBeUndefined();
  });
});
