// Bodies of the chat commands: whether to offer chat, and the five requests that pass the chat gate
// and hand the service's record to the page unchanged.
#pragma once

#include "app/dispatch.h"

namespace brimvale::cmd {

Answer is_chat_available(App&, const Args&);
Answer chat_send(App&, const Args&);
Answer chat_history(App&, const Args&);
Answer chat_conversations(App&, const Args&);
Answer chat_social(App&, const Args&);
Answer chat_ack(App&, const Args&);

}  // namespace brimvale::cmd
