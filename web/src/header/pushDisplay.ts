// How the bell shows a push item: the dot colour of its category and its age.

export const DEFAULT_PUSH_COLOR = '#844acb';

const categoryColors: Readonly<Record<string, string>> = {
  friend_request: '#CD64FA',
  party_request: '#2AD4B5',
  trade_request: '#FF6C2D',
  dice_request: '#FAE464',
  duel_request: '#E02D43',
  quest_completed: '#1CD2FE',
  team_deathmatch: '#E02D43',
  pvp_starting: '#E02D43',
  auction_sold: '#FF6C2D',
  wyrm_tribute: '#FAE464',
  lottery_win: '#1CD2FE',
  news: '#844acb',
};

export function pushCategoryColor(category: string | null | undefined): string {
  return (category && Object.hasOwn(categoryColors, category) && categoryColors[category]) || DEFAULT_PUSH_COLOR;
}

/** "now", 7m, 5h or 400d since `createdAt`; the same in every language. Empty for an unreadable time. */
export function pushItemAge(createdAt: string, now: number): string {
  const at = Date.parse(createdAt);
  if (Number.isNaN(at)) return '';
  const minutes = Math.floor((now - at) / 60_000);
  if (minutes < 1) return 'now';
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}

/** Text of a count badge: none at 0 or below, "99+" above 99. */
export function badgeText(count: number): string | null {
  if (!(count > 0)) return null;
  return count > 99 ? '99+' : String(count);
}
