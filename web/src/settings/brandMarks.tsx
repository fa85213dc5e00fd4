// The two community marks, drawn as single outline paths in the text colour.

interface MarkProps {
  size: number;
}

/** A rounded game-pad face with two eyes. */
export function DiscordLogo({ size }: MarkProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden>
      <path d="M8.5 5.5 7 4c-1.9.4-3.4 1-4.5 2C1 9.3.6 12.7 1 16.2c1.4 1.5 3.3 2.6 5.5 3.3l1.3-2.2M15.5 5.5 17 4c1.9.4 3.4 1 4.5 2 1.5 3.3 1.9 6.7 1.5 10.2-1.4 1.5-3.3 2.6-5.5 3.3l-1.3-2.2M6.2 16c3.7 1.7 7.9 1.7 11.6 0M6.5 7.5c3.6-1.3 7.4-1.3 11 0M9 12.2a1.3 1.5 0 1 0 0 .1M15 12.2a1.3 1.5 0 1 0 0 .1" />
    </svg>
  );
}

/** Two crossing strokes, one of them doubled. */
export function XLogo({ size }: MarkProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 40 40" fill="none" stroke="currentColor" strokeWidth={3} strokeLinecap="round" strokeLinejoin="round" aria-hidden>
      <path d="M6 6h8.5L34 34h-8.5ZM33 6 22.5 17.8M17.5 22.2 7 34" />
    </svg>
  );
}
