import { useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { SmilePlus } from 'lucide-react';
import { useDismiss } from '../ui/useDismiss';

/** The picker's 32 emoji, row by row as its grid shows them. */
export const chatEmojiSet = [
  '\u{1F600}', '\u{1F602}', '\u{1F60A}', '\u{1F60D}', '\u{1F973}', '\u{1F60E}', '\u{1F914}', '\u{1F605}',
  '\u{1F62D}', '\u{1F621}', '\u{1F44D}', '\u{1F44E}', '\u{1F44F}', '\u{1F64F}', '\u{1F4AA}', '\u{1F91D}',
  '\u2764\uFE0F', '\u{1F49C}', '\u{1F525}', '\u2728', '\u{1F389}', '\u{1F4AF}', '\u2694\uFE0F', '\u{1F6E1}\uFE0F',
  '\u{1F409}', '\u{1F48E}', '\u{1F3C6}', '\u{1F3AE}', '\u{1F440}', '\u2705', '\u274C', '\u{1F480}',
] as const;

/** The composer's emoji button and its popup grid. */
export function EmojiPicker({ onPick }: { onPick: (emoji: string) => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const popupRef = useRef<HTMLDivElement>(null);
  const popupId = useId();
  // Escape closes the popup without stopping the key: the panel takes it too, in the same press.
  useDismiss(open, [buttonRef, popupRef], () => setOpen(false));

  return (
    <div className="emoji-picker">
      <button
        ref={buttonRef}
        type="button"
        className="emoji-picker__button"
        aria-label={t('chat.composer.emoji')}
        title={t('chat.composer.emoji')}
        aria-expanded={open}
        aria-controls={open ? popupId : undefined}
        aria-haspopup="dialog"
        onClick={() => setOpen(!open)}
      >
        <SmilePlus size={16} aria-hidden />
      </button>
      {open && (
        <div ref={popupRef} id={popupId} className="emoji-picker__popup" role="dialog" aria-label={t('chat.composer.emoji_picker')}>
          {chatEmojiSet.map((emoji) => (
            <button
              key={emoji}
              type="button"
              className="emoji-picker__emoji"
              aria-label={emoji}
              onClick={() => {
                setOpen(false);
                onPick(emoji);
              }}
            >
              {emoji}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
