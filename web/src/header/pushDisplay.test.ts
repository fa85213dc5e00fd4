import { describe, expect, it } from 'vitest';
import { badgeText, pushCategoryColor, pushItemAge } from './pushDisplay';

const now = Date.parse('2025-03-10T12:00:00Z');
const before = (ms: number) => new Date(now - ms).toISOString();
const MIN = 60_000;

describe('push item age', () => {
  it.each([
    [before(30_000), 'now'],
    [before(5 * MIN - 1), '4m'],
    [before(60 * MIN - 1000), '59m'],
    [before(60 * MIN), '1h'],
    [before(24 * 60 * MIN - MIN), '23h'],
    [before(24 * 60 * MIN), '1d'],
    [before(400 * 24 * 60 * MIN), '400d'],
    [before(-5 * MIN), 'now'], // in the future
    ['2025-03-10T11:53:00+00:00', '7m'],
    ['yesterday', ''],
    ['', ''],
  ])('%s -> "%s"', (createdAt, age) => {
    expect(pushItemAge(createdAt, now)).toBe(age);
  });
});

describe('push category colour', () => {
  it.each([
    ['friend_request', '#CD64FA'],
    ['party_request', '#2AD4B5'],
    ['trade_request', '#FF6C2D'],
    ['dice_request', '#FAE464'],
    ['duel_request', '#E02D43'],
    ['quest_completed', '#1CD2FE'],
    ['team_deathmatch', '#E02D43'],
    ['pvp_starting', '#E02D43'],
    ['auction_sold', '#FF6C2D'],
    ['wyrm_tribute', '#FAE464'],
    ['lottery_win', '#1CD2FE'],
    ['news', '#844acb'],
    ['guild_invite', '#844acb'],
    ['toString', '#844acb'], // a name every object has is still no category
    ['', '#844acb'],
    [null, '#844acb'],
  ])('%s -> %s', (category, colour) => {
    expect(pushCategoryColor(category)).toBe(colour);
  });
});

describe('count badge', () => {
  it.each([
    [-1, null],
    [0, null],
    [1, '1'],
    [50, '50'],
    [99, '99'],
    [100, '99+'],
    [4321, '99+'],
  ])('%s -> %s', (count, text) => {
    expect(badgeText(count)).toBe(text);
  });
});
