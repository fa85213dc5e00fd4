// A player with saved accounts and push alerts, as the back end hands them to the page.
import type { Page } from 'playwright-core';
import { failedOffer, installed, manifest } from './defaults';
import type { Answer } from './fake-ipc';
import { START_TIME } from './launcher';

/** `minutes` before the page's start time, as the services write times. */
export const minutesAgo = (minutes: number) => new Date(START_TIME.getTime() - minutes * 60_000).toISOString();

/** A push-feed item created `minutes` before the start. */
export const pushItem = (id: number, category: string | null, minutes: number, title = `Alert ${id}`, body = `Body ${id}`) => ({
  id,
  title,
  body,
  category,
  created_at: minutesAgo(minutes),
});

/** A signed-in player with a long name, and the accounts saved beside it (one without a nickname). */
export const signedInPlayer = { player_id: 1084, nickname: 'Thornwick the Unyielding', branch: 'prod', expires_at: 2_000_000_000 };
export const savedAccounts = [
  { ...signedInPlayer, active: true },
  { player_id: 2231, nickname: null, branch: 'prod', expires_at: 1_900_000_000, active: false },
  { player_id: 3310, nickname: 'Mirelle', branch: 'prod', expires_at: 1_800_000_000, active: false },
];

/** Alerts of every kind of age and length. */
export const pushAlerts = [
  pushItem(9, 'auction_sold', 3, 'Your Moonsilver Greatsword sold at auction for 12,400 gold', 'The gold is waiting in your mailbox.'),
  pushItem(8, 'friend_request', 95, 'Friend request', 'Mirelle wants to add you as a friend.'),
  pushItem(7, 'team_deathmatch', 60 * 30, 'Team deathmatch starts in 10 minutes', 'Queue now at the Forest arena to join the next round.'),
  pushItem(6, null, 60 * 24 * 9, 'Weekly news', 'Patch notes for 1.5 are out.'),
];

/**
 * The richest start: that player signed in with the saved accounts and alerts, a launcher update
 * offer that fails in the gate, a game update, a sign-in that is refused, and developer mode
 * locked until the second password.
 */
export const signedInWithEverything: Record<string, Answer | Answer[]> = {
  ...failedOffer,
  get_player_session: { ok: signedInPlayer },
  list_player_accounts: { ok: savedAccounts },
  refresh_player_profiles: { ok: savedAccounts },
  refresh_push_feed: { ok: pushAlerts },
  player_login: { err: 'invalid email or password' },
  check_for_update: { ok: { kind: 'update_available', installed: installed('1.4.2'), manifest: manifest('1.5.0') } },
  is_dev_mode_unlocked: [{ ok: false }, { ok: true }],
  unlock_dev_mode: [{ ok: false }, { ok: true }],
};

/** Signs in from the open sign-in dialog with a wrong password (answered with an error), and waits for the refusal. */
export async function failSignIn(page: Page) {
  await page.locator('.login-box input[type=email]').fill('player@example.com');
  await page.locator('.login-box input[type=password]').fill('not the password');
  await page.locator('.login-box__submit').click();
  await page.locator('.login-box__error').waitFor();
}
