import type { PlayerSession } from '../api/types';

type Identity = Pick<PlayerSession, 'player_id' | 'nickname'> & { branch?: string | null };

/** Ids shown in place of the real one, keyed by "branch:player_id". */
export const playerIdAliases: Readonly<Record<string, number>> = { 'prod:1084': 60001 };

/** The id shown and copied for a player; commands always get the real id. */
export function displayPlayerId(player: Identity): number {
  const branch = player.branch ? player.branch : 'prod';
  return playerIdAliases[`${branch}:${player.player_id}`] ?? player.player_id;
}

/** The trimmed nickname, else "#" and the shown id. */
export function playerDisplayName(player: Identity): string {
  const nickname = player.nickname?.trim();
  return nickname ? nickname : `#${displayPlayerId(player)}`;
}
