import { memo } from 'react';
import { avatarColor, avatarInitials } from './chatDisplay';

export interface PlayerAvatarProps {
  id: number;
  name?: string | null;
  size?: number;
  /** Presence dot: in game, not in game, or none for someone who is not a friend. */
  online?: boolean;
}

/** A coloured circle with the player's initials and, for friends, a presence dot. */
export const PlayerAvatar = memo(function PlayerAvatar({ id, name, size = 36, online }: PlayerAvatarProps) {
  const color = avatarColor(id);
  const dot = Math.max(8, size * 0.28);
  return (
    <span className="player-avatar" style={{ width: size, height: size }} aria-hidden>
      <span
        className={online === false ? 'player-avatar__face is-away' : 'player-avatar__face'}
        style={{ background: `linear-gradient(140deg, ${color}, ${color}99)`, fontSize: size * 0.4 }}
      >
        {avatarInitials(name, id)}
      </span>
      {online !== undefined && (
        <span className={online ? 'player-avatar__dot is-online' : 'player-avatar__dot'} style={{ width: dot, height: dot }} />
      )}
    </span>
  );
});
