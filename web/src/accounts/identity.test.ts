import { describe, expect, it } from 'vitest';
import { loginErrorFor } from './loginError';
import { displayPlayerId, playerDisplayName } from './playerIdentity';

describe('shown player id and name', () => {
  it.each([
    [{ player_id: 1084, nickname: null, branch: 'prod' }, 60001, '#60001'],
    [{ player_id: 1084, nickname: null, branch: '' }, 60001, '#60001'],
    [{ player_id: 1084, nickname: null, branch: 'test' }, 1084, '#1084'],
    [{ player_id: 1084, nickname: '   ', branch: 'prod' }, 60001, '#60001'],
    [{ player_id: 7, nickname: '  Ann  ', branch: 'dev' }, 7, 'Ann'],
    [{ player_id: 7, nickname: '<b>Ann</b>', branch: 'prod' }, 7, '<b>Ann</b>'],
  ])('%j', (player, id, name) => {
    expect(displayPlayerId(player)).toBe(id);
    expect(playerDisplayName(player)).toBe(name);
  });
});

describe('sign-in error shown', () => {
  it.each([
    ['invalid email or password', 'prod', { text: 'invalid email or password' }],
    ['invalid email or password', 'test', { key: 'login.non_prod_invalid' }],
    ['HTTP error: Invalid Email or Password', 'dev', { key: 'login.non_prod_invalid' }],
    ['HTTP error: status 500', 'test', { text: 'HTTP error: status 500' }],
  ] as const)('%s on %s', (text, branch, shown) => {
    expect(loginErrorFor(text, branch)).toEqual(shown);
  });
});
