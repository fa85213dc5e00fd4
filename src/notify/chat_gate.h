// Whether chat may be used now, as the chat alert asks it: refused on `public_test`, and without
// a signed-in account on the effective branch. (The chat commands' own gate gives the same answer.)
#pragma once

#include <optional>
#include <string>

namespace brimvale {
class App;
}

namespace brimvale::notify {

// The refusal's text, or none when chat may be used.
std::optional<std::string> chat_gate_refusal(App& app);

}  // namespace brimvale::notify
