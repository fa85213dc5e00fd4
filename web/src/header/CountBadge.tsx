import { badgeText } from './pushDisplay';

/** The pink count at a tool button's top right corner; nothing at 0. */
export function CountBadge({ count }: { count: number }) {
  const text = badgeText(count);
  if (text === null) return null;
  return (
    <span className="count-badge" aria-hidden>
      {text}
    </span>
  );
}
