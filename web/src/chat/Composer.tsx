import { useId, useLayoutEffect, type KeyboardEvent, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { Send } from 'lucide-react';
import { MAX_CHAT_TEXT } from './chatMessages';
import { EmojiPicker } from './EmojiPicker';

export interface ComposerProps {
  text: string;
  onTextChange: (text: string) => void;
  onSend: () => void;
  inputRef: RefObject<HTMLTextAreaElement>;
}

/** Length from which the composer shows how much of the limit is used. */
export const COUNTER_FROM = 160;
const MAX_INPUT_HEIGHT_PX = 112;

/** Key code of a key press that an input method takes for itself. */
const IME_KEY_CODE = 229;

/** The field grows with its text up to its limit, then scrolls. */
export function fitComposerHeight(el: HTMLTextAreaElement | null) {
  if (!el) return;
  el.style.height = 'auto';
  el.style.height = `${Math.min(el.scrollHeight, MAX_INPUT_HEIGHT_PX)}px`;
}

/** Cuts a text to the limit without leaving half of a surrogate pair at its end. */
function clampText(text: string): string {
  if (text.length <= MAX_CHAT_TEXT) return text;
  const cut = text.slice(0, MAX_CHAT_TEXT);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

/** The text field with its emoji picker and send button, and the length counter under them. */
export function Composer({ text, onTextChange, onSend, inputRef }: ComposerProps) {
  const { t } = useTranslation();
  const counterId = useId();
  useLayoutEffect(() => fitComposerHeight(inputRef.current), [text, inputRef]);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    // Enter that ends a word in an input method belongs to the input method, never to sending.
    if (e.nativeEvent.isComposing || e.keyCode === IME_KEY_CODE) return;
    e.preventDefault();
    onSend();
  };

  const pick = (emoji: string) => {
    const el = inputRef.current;
    const from = el?.selectionStart ?? text.length;
    const to = el?.selectionEnd ?? text.length;
    const next = text.slice(0, from) + emoji + text.slice(to);
    if (next.length > MAX_CHAT_TEXT) return;
    onTextChange(next);
    requestAnimationFrame(() => {
      const field = inputRef.current;
      if (!field) return;
      fitComposerHeight(field);
      field.focus();
      field.setSelectionRange(from + emoji.length, from + emoji.length);
    });
  };

  const empty = text.trim() === '';
  const label = t('chat.composer.placeholder');
  return (
    <div className="chat-composer">
      <div className="chat-composer__box">
        <EmojiPicker onPick={pick} />
        <textarea
          ref={inputRef}
          className="chat-composer__input"
          rows={1}
          dir="auto"
          maxLength={MAX_CHAT_TEXT}
          placeholder={label}
          aria-label={label}
          aria-describedby={text.length >= COUNTER_FROM ? counterId : undefined}
          value={text}
          onChange={(e) => onTextChange(clampText(e.target.value))}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          className="chat-composer__send"
          aria-label={t('chat.composer.send')}
          title={t('chat.composer.send')}
          disabled={empty}
          onClick={onSend}
        >
          <Send size={15} aria-hidden />
        </button>
      </div>
      {text.length >= COUNTER_FROM && (
        <p id={counterId} className={text.length >= MAX_CHAT_TEXT ? 'chat-composer__count is-full' : 'chat-composer__count'}>
          {text.length}/{MAX_CHAT_TEXT}
        </p>
      )}
    </div>
  );
}
