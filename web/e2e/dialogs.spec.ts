// The keyboard with a modal dialog open: it reaches the dialog and nothing behind it, no key acts
// behind it, and closing (Escape, the close button, the backdrop) gives the focus back to the
// control that opened it, or to the nearest one still there.
import { afterEach, describe, expect, it } from 'vitest';
import type { Locator } from 'playwright-core';
import { DOCUMENT, expectFocusAt, expectGoingRound, walkFocus } from './harness/focus';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';
import { chatAnswers, chatMessage, friend, historyPage, ME, NOW, social } from './harness/chat';
import { WIKI, article, serveOutsideSites } from './harness/news';
import { signedInPlayer, savedAccounts } from './harness/players';

// Each test walks many steps through the page; on a busy machine one round trip takes a second.
const STEPS_TIMEOUT_MS = 90_000;

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const hasFocus = (target: Locator) => target.evaluate((el) => el === document.activeElement);
const expectFocused = (target: Locator) => expect.poll(() => hasFocus(target), { timeout: 30_000 }).toBe(true);

const header = (name: string) => app.page.locator('.header-bar').getByRole('button', { name, exact: true });
const settingsButton = () => header('Settings');
const drawer = () => app.page.locator('.settings-drawer');
const drawerRow = (name: string | RegExp) => drawer().getByRole('button', { name });
const DRAWER = '.settings-drawer';
// What lies behind an open dialog is inert, so out of the accessibility tree: found by its markup.
const headerBehind = (label: string) => app.page.locator(`.header-bar button[aria-label="${label}"]`);
const rowBehind = (text: string) => app.page.locator('.settings-drawer .settings-row', { hasText: text });

/** Tries to give the focus to `target` behind the dialog, then presses Enter and Space. */
async function pressBehind(target: Locator) {
  await target.evaluate((el) => (el as HTMLElement).focus());
  expect(await hasFocus(target)).toBe(false);
  await app.page.keyboard.press('Enter');
  await app.page.keyboard.press(' ');
}

describe('modal dialogs and the keyboard', { timeout: STEPS_TIMEOUT_MS }, () => {
  it('news reader: opening moves no focus into it and leaves none behind; Tab goes round the reader only; closing gives the card its focus back', async () => {
    const withLink = article(1, { title: 'Forge night', content_html: '<p>Read <a href="https://example.org/forge">the notes</a>.</p>' });
    app = await openLauncher({ answers: { fetch_news: { ok: [withLink, article(2), article(3)] } } });
    const cards = app.page.locator('.news-card:not(.news-card--skeleton)');
    const reader = app.page.locator('.news-modal');
    const READER = '.news-modal';
    await cards.first().focus();
    await app.page.keyboard.press('Enter');
    await app.page.getByRole('dialog', { name: 'Forge night' }).waitFor();
    // Not moved into the reader, and no longer on the card behind it: the next Tab goes into the reader.
    await expectFocusAt(app.page, READER, DOCUMENT);
    await expectGoingRound(app.page, READER, ['Close', 'the notes'], 'Tab');
    await expectGoingRound(app.page, READER, ['Close', 'the notes'], 'Shift+Tab');

    // Neither the cards nor the header behind take the focus, so no key opens another article.
    await pressBehind(cards.nth(1));
    await pressBehind(headerBehind('Check for updates'));
    await expect(reader.count()).resolves.toBe(1);
    await expect(reader.locator('.news-modal__title').textContent()).resolves.toBe('Forge night');
    expect(await app.count('check_for_update')).toBe(1);

    await app.page.keyboard.press('Escape');
    await reader.waitFor({ state: 'detached' });
    await expectFocused(cards.first());

    await cards.nth(1).click();
    await reader.getByRole('button', { name: 'Close' }).click();
    await reader.waitFor({ state: 'detached' });
    await expectFocused(cards.nth(1));

    await cards.nth(2).focus();
    await app.page.keyboard.press(' ');
    await reader.click({ position: { x: 5, y: 5 } }); // the dark overlay
    await reader.waitFor({ state: 'detached' });
    await expectFocused(cards.nth(2));
  });

  it('sign-in: Tab goes round the dialog only, a toast that appears behind it stays out of reach, and every way of closing gives the focus back to Sign in', async () => {
    app = await openLauncher();
    const dialog = app.page.getByRole('dialog', { name: 'Sign in' });
    const LOGIN = '.login-overlay';
    const signIn = header('Sign in');
    await signIn.focus();
    await app.page.keyboard.press('Enter');
    await dialog.waitFor();
    await expectFocusAt(app.page, LOGIN, 'Email');
    // A toast raised while the dialog is open lies under it and cannot be reached either.
    await app.emit('game-exited', { exit_code: 3 });
    await app.page.locator('.message-toast').waitFor();
    await expectGoingRound(app.page, LOGIN, ['Close', 'Email', 'Password'], 'Tab');
    await expectGoingRound(app.page, LOGIN, ['Close', 'Email', 'Password'], 'Shift+Tab');
    await pressBehind(headerBehind('Check for updates'));
    await pressBehind(app.page.locator('.message-toast__dismiss'));
    expect(await app.count('check_for_update')).toBe(1);
    await expect(app.page.locator('.message-toast').count()).resolves.toBe(1);

    await app.page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await expectFocused(signIn);

    await signIn.click();
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expectFocused(signIn);

    await signIn.click();
    await app.page.locator(LOGIN).click({ position: { x: 5, y: 5 } });
    await dialog.waitFor({ state: 'detached' });
    await expectFocused(signIn);

    // Signed in from it, the header's Sign in gives way to the account button, which takes the focus.
    await app.setAnswer('player_login', { ok: signedInPlayer });
    await signIn.click();
    await dialog.getByLabel('Email').fill('player@example.com');
    await dialog.getByLabel('Password').fill('secret');
    await app.page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await expectFocused(header('Account'));
  });

  it('sign-in from the accounts menu and from the bell gives the focus back to the menu or the bell', async () => {
    app = await openLauncher({
      answers: { get_player_session: { ok: signedInPlayer }, list_player_accounts: { ok: savedAccounts }, refresh_player_profiles: { ok: savedAccounts } },
    });
    const dialog = () => app.page.getByRole('dialog', { name: 'Sign in' });
    await header('Account').click();
    await app.page.getByRole('menuitem', { name: 'Add account' }).click();
    await dialog().waitFor();
    await app.page.keyboard.press('Escape');
    await dialog().waitFor({ state: 'detached' });
    await expectFocused(header('Account'));
    await app.close();

    app = await openLauncher();
    await header('Notifications').click();
    await app.page.locator('.bell-panel__invite').click();
    await dialog().waitFor();
    await dialog().getByRole('button', { name: 'Close' }).click();
    await dialog().waitFor({ state: 'detached' });
    await expectFocused(header('Notifications'));
  });

  it('developer mode over the drawer: the whole page behind is out of reach, the drawer included; closing it gives the focus back to its row, Escape to the header', async () => {
    app = await openLauncher();
    const dialog = app.page.getByRole('dialog', { name: 'Unlock developer mode' });
    const DEV = '.dev-dialog';
    const devRow = drawerRow(/^Developer mode/);
    const open = async (how: 'click' | 'key') => {
      if (how === 'click') await devRow.click();
      else {
        await devRow.focus();
        await app.page.keyboard.press('Enter');
      }
      await dialog.waitFor();
      await app.advance(50);
      await expectFocusAt(app.page, DEV, 'Developer password');
    };
    await app.openSettings();
    await open('key');
    await expect(app.page.locator('#root').getAttribute('inert')).resolves.toBe('');
    await expectGoingRound(app.page, DEV, ['Close', 'Developer password', 'Cancel'], 'Tab');
    await expectGoingRound(app.page, DEV, ['Close', 'Developer password', 'Cancel'], 'Shift+Tab');
    await pressBehind(rowBehind('Verify game files'));
    expect(await app.count('verify_install')).toBe(0);

    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expectFocused(devRow);
    await expect(app.page.locator('#root').getAttribute('inert')).resolves.toBeNull();

    await open('click');
    await app.page.locator('.dev-dialog__backdrop').click({ position: { x: 5, y: 5 } });
    await dialog.waitFor({ state: 'detached' });
    await expectFocused(devRow);

    // Escape closes the dialog and the drawer together: the focus goes back to the header's Settings.
    await open('key');
    await app.page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await app.page.locator('.settings-drawer:not(.is-open)').waitFor({ state: 'attached' });
    await expectFocused(settingsButton());
  });

  it('developer mode unlocked: the focus goes from the locked row to the control of the unlocked row that replaces it, and Tab goes on from there', async () => {
    app = await openLauncher({ answers: { unlock_dev_mode: { ok: true }, is_dev_mode_unlocked: [{ ok: false }, { hold: true }, { ok: true }] } });
    const devRow = drawerRow(/^Developer mode/);
    await app.openSettings();
    await devRow.focus();
    await app.page.keyboard.press('Enter');
    const dialog = app.page.getByRole('dialog', { name: 'Unlock developer mode' });
    await dialog.waitFor();
    await app.advance(50);
    await expectFocusAt(app.page, '.dev-dialog', 'Developer password');
    await app.page.keyboard.type('the password');
    await app.page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    // Closed, the dialog hands the focus back to its row; the reload that follows replaces the row.
    await app.waitForHeld('is_dev_mode_unlocked');
    await expectFocused(devRow);
    await app.resolve('is_dev_mode_unlocked', true);
    await drawer().locator('.dev-row.is-unlocked').waitFor();
    await expectFocusAt(app.page, DRAWER, 'Lock');
    await app.page.keyboard.press('Tab');
    await expectFocusAt(app.page, DRAWER, 'Internal Test');
    await app.page.keyboard.press('Shift+Tab');
    await app.page.keyboard.press('Shift+Tab');
    await expectFocusAt(app.page, DRAWER, 'Open logs folder');
  });

  it('in-app browser from a link in the reader: Tab goes round its controls and its frame only; closing gives the focus back to the card, or from a tile to the tile', async () => {
    const withLink = article(1, { title: 'Forge night', content_html: `<p>Read <a href="${WIKI}/wiki/Forge">the wiki</a>.</p>` });
    app = await openLauncher({ answers: { fetch_news: { ok: [withLink, article(2)] } } });
    await serveOutsideSites(app.context, { [`${WIKI}/wiki/Forge`]: '<!doctype html><title>Forge</title><a href="#top">inside</a>' });
    const cards = app.page.locator('.news-card:not(.news-card--skeleton)');
    const browser = app.page.getByRole('dialog', { name: 'Wiki' });
    const BROWSER = '.in-app-browser';
    await cards.first().focus();
    await app.page.keyboard.press('Enter');
    const reader = app.page.getByRole('dialog', { name: 'Forge night' });
    await reader.getByText('the wiki').click();
    await browser.waitFor();
    await app.page.frameLocator('iframe').getByText('inside').waitFor();
    // Tab reaches the three controls, then the framed page, and from its last control goes round
    // to the first; Shift+Tab goes back into the frame's last control.
    const ring = ['Back', 'Open externally', 'Close', 'IFRAME'];
    await expectGoingRound(app.page, BROWSER, ring, 'Tab');
    await expectGoingRound(app.page, BROWSER, ring, 'Shift+Tab');
    expect(await walkFocus(app.page, BROWSER, 'Shift+Tab', 3)).toEqual(['Close', 'Open externally', 'Back']);
    await app.page.keyboard.press('Shift+Tab');
    await expect(app.page.frameLocator('iframe').locator('a').evaluate((a) => a === document.activeElement)).resolves.toBe(true);
    await pressBehind(cards.nth(1));
    await pressBehind(headerBehind('Check for updates'));
    expect(await app.count('check_for_update')).toBe(1);
    await expect(app.page.locator('.news-modal').count()).resolves.toBe(0);

    await browser.getByRole('button', { name: 'Close' }).focus();
    await app.page.keyboard.press('Enter');
    await browser.waitFor({ state: 'detached' });
    await expectFocused(cards.first());

    const tile = app.page.locator('.ecosystem').getByRole('button', { name: 'Wiki' });
    await tile.focus();
    await app.page.keyboard.press('Enter');
    await browser.waitFor();
    await app.page.keyboard.press('Tab');
    await expectFocusAt(app.page, BROWSER, 'Back');
    await app.page.keyboard.press('Enter');
    await browser.waitFor({ state: 'detached' });
    await expectFocused(tile);
  });

  it('chat opened over sign-in by a chat notification: it is drawn on top, and Escape steps back in the chat only, then closes it, then sign-in', async () => {
    app = await openLauncher({
      time: NOW,
      answers: chatAnswers({
        chat_social: { ok: social([friend(2001, 'Mirelle', true)]) },
        take_pending_chat_peer: [{ ok: null }, { ok: 2001 }, { ok: null }],
        chat_history: { ok: historyPage(2001, [chatMessage(5, 2001, ME, 'Over here!')]) },
      }),
    });
    const signIn = app.page.getByRole('dialog', { name: 'Sign in' });
    const panel = app.page.locator('.chat-panel');
    const PANEL = '.chat-panel';
    await app.waitForCall('take_pending_chat_peer');
    await header('Account').click();
    await app.page.getByRole('menuitem', { name: 'Add account' }).click();
    await signIn.waitFor();
    await expectFocusAt(app.page, '.login-overlay', 'Email');

    await app.emit('chat-notification-open', null);
    await panel.locator('.chat-bubble', { hasText: 'Over here!' }).waitFor();
    await app.advance(20);
    await expectFocusAt(app.page, PANEL, 'Write a message…');
    const drawnOnTop = () =>
      app.page.evaluate(() => {
        const box = document.querySelector('.login-box')!.getBoundingClientRect();
        return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.closest('.chat-layer') !== null;
      });
    await expect(drawnOnTop()).resolves.toBe(true);
    await pressBehind(signIn.getByLabel('Email'));

    await app.page.keyboard.press('Escape');
    await panel.getByRole('heading', { name: 'Messages' }).waitFor();
    await expect(signIn.count()).resolves.toBe(1);
    await app.page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await expect(signIn.count()).resolves.toBe(1);
    await expectFocusAt(app.page, '.login-overlay', 'Email');
    await app.page.keyboard.press('Escape');
    await signIn.waitFor({ state: 'detached' });
    await expectFocused(header('Account'));
  });

  it('the question before a reset or an uninstall: Tab stays on its two answers; Cancel, Escape and Yes each leave the focus on the nearest control', async () => {
    app = await openLauncher({ answers: { uninstall_game: { hold: true } } });
    const SHEET = '.confirm-sheet';
    const sheet = app.page.getByRole('alertdialog');
    await app.openSettings();
    await drawerRow('Reset launcher state').click();
    await expect(sheet.getAttribute('aria-modal')).resolves.toBe('true');
    await expectFocusAt(app.page, SHEET, 'Cancel');
    await expectGoingRound(app.page, SHEET, ['Cancel', 'Yes'], 'Tab');
    await expectGoingRound(app.page, SHEET, ['Cancel', 'Yes'], 'Shift+Tab');
    await pressBehind(rowBehind('Verify game files'));
    expect(await app.count('verify_install')).toBe(0);
    await sheet.getByRole('button', { name: 'Cancel' }).focus();
    await app.page.keyboard.press('Enter');
    await sheet.waitFor({ state: 'detached' });
    await expectFocused(drawerRow('Reset launcher state'));

    // Escape closes the drawer and leaves the question pending; it has the focus when the drawer opens again.
    await drawerRow('Uninstall game').click();
    await app.page.keyboard.press('Escape');
    await app.page.locator('.settings-drawer:not(.is-open)').waitFor({ state: 'attached' });
    await expectFocused(settingsButton());
    await app.page.keyboard.press('Enter');
    await expectFocusAt(app.page, SHEET, 'Cancel');

    // Yes: the row that asked is busy (disabled), so the focus goes on to the next one.
    await sheet.getByRole('button', { name: 'Yes' }).click();
    await app.waitForHeld('uninstall_game');
    await expectFocused(drawerRow('Verify game files'));
  });

  it('the drawer: inert while closed; its close button and its backdrop give the focus back to the header, as Escape does', async () => {
    app = await openLauncher();
    // Closed, the drawer is inert (React 18 passes the attribute on only as a string).
    await expect(drawer().evaluate((el) => [el.getAttribute('inert'), (el as HTMLElement).inert])).resolves.toEqual(['', true]);
    await app.openSettings();
    await expect(drawer().getAttribute('inert')).resolves.toBeNull();
    await expectFocusAt(app.page, DRAWER, 'Close');
    await drawer().getByRole('button', { name: 'Close' }).click();
    await app.page.locator('.settings-drawer:not(.is-open)').waitFor({ state: 'attached' });
    await expectFocused(settingsButton());
    await expect(drawer().getAttribute('inert')).resolves.toBe('');

    await app.openSettings();
    await app.page.locator('.settings-backdrop').click({ position: { x: 5, y: 5 } });
    await app.page.locator('.settings-drawer:not(.is-open)').waitFor({ state: 'attached' });
    await expectFocused(settingsButton());
  });

  it('each dialog is named by its title, under the title ids the page has one each of', async () => {
    app = await openLauncher();
    const named = async (dialog: Locator, id: string, title: string) => {
      await expect(dialog.getAttribute('aria-labelledby')).resolves.toBe(id);
      await expect(app.page.locator(`[id="${id}"]`).count()).resolves.toBe(1);
      await expect(app.page.locator(`#${id}`).textContent()).resolves.toBe(title);
    };
    await app.openSettings();
    await named(app.page.getByRole('dialog', { name: 'Settings' }), 'settings-title', 'Settings');
    await drawerRow(/^Developer mode/).click();
    await named(app.page.getByRole('dialog', { name: 'Unlock developer mode' }), 'dev-mode-title', 'Unlock developer mode');
    await app.page.keyboard.press('Escape');
    await header('Sign in').click();
    await named(app.page.getByRole('dialog', { name: 'Sign in' }), 'login-title', 'Sign in');
  });
});
