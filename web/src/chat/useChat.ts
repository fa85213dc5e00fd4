// The chat data layer's seam. The controller creates it once per render and
// hands it to the chat panel and the header's chat button.
//
// This build has no chat yet: the layer below is the inert form (never
// available, nothing unread, requests nothing), which the real layer replaces
// behind the same signature.
import { useMemo } from 'react';

export interface ChatOptions {
  onIncoming?: (incoming: { peerId: number }) => void;
  isConversationVisible?: (peerId: number) => boolean;
  accountKey: number | null;
}

export interface ChatLayer {
  available: boolean;
  activePeer: number | null;
  totalUnread: number;
  openConversation: (peerId: number) => Promise<void>;
  clearAccountState: () => void;
}

const idle = async () => {};
const nothing = () => {};

export function useChat(_enabled: boolean, _options: ChatOptions): ChatLayer {
  return useMemo(
    () => ({ available: false, activePeer: null, totalUnread: 0, openConversation: idle, clearAccountState: nothing }),
    [],
  );
}
