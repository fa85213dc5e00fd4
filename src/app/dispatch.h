// The command dispatcher: routes the page's named commands to their bodies. Synchronous commands
// answer in the order the page made them: those that touch only memory and the windows run at
// once on the caller's (main) thread, those that wait on the keychain or the settings file one
// after the other on a lane of their kind (app/sync_calls.h). Asynchronous ones run as tasks on
// the runtime, those that read what a lane changes once it has run the calls made before them.
// Every handled call is answered exactly once through its resolver, with a JSON value or an error
// text.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "json/record.h"
#include "json/value.h"

namespace brimvale {

class App;

using Json = nlohmann::ordered_json;
using Answer = std::expected<Json, std::string>;
// Called once per handled call, on the thread that finished it (the shell carries the answer to
// the main thread).
using Resolver = std::function<void(Answer)>;

// The page's argument object of one call, with decoding by the command's argument rules.
class Args {
 public:
  Args(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  // A required argument: missing key, a key given twice or a wrong type gives the dispatcher's
  // argument error.
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) return std::unexpected(missing(key));
    auto r = json::Codec<T>::decode(**v);
    if (!r) return std::unexpected(invalid(key, r.error().message()));
    return std::move(*r);
  }

  // An optional argument ("?"): missing key and null both give none.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v || (*v)->is_null()) return std::optional<T>{};
    auto r = json::Codec<T>::decode(**v);
    if (!r) return std::unexpected(invalid(key, r.error().message()));
    return std::optional<T>(std::move(*r));
  }

  std::string_view command() const { return command_; }

 private:
  // The value under `key`, null when absent. A key given twice is refused: the page's JSON.parse
  // would take the last, a first-match lookup the first, and the two must never disagree.
  std::expected<const json::Value*, std::string> lookup(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, const std::string& description) const;

  std::string_view command_;
  const json::Value& args_;
};

// Sync: run at once on the caller's (main) thread; touches only memory and the windows. Keychain
// and Settings: a synchronous command whose body may wait, so it runs off the main thread, one call
// after the other on the lane of its kind: Keychain for the system keychain, Settings for the
// settings file (flushed to the disk at every write) and the autostart entry, whose calls waiting
// together have their changes written at once. A Settings body runs under the settings lock: it
// never waits for another thread. Neither lane holds up the other's work; every synchronous call,
// whatever its mode, is answered after the calls made before it. Async: a task on the runtime.
enum class Mode { Sync, Async, Keychain, Settings };

struct Command {
  std::string_view name;
  Mode mode;
  Answer (*body)(App&, const Args&);
  // An Async command's reads of what the synchronous lanes change (SyncCalls::Lane flags): it
  // starts once those lanes have run every call made before it.
  unsigned reads = 0;
};

// The command table, in the dispatcher's order.
std::span<const Command> commands();

// Returns false (nothing answered) for an unknown name; the caller then rejects the call with
// not_found_text(name). The arguments are moved along, never copied.
bool dispatch(App& app, std::string_view name, json::Value args, Resolver resolve);
std::string not_found_text(std::string_view name);

// The longest call a host takes from the page (a bridge message, a request line): far above any
// real call, whose longest text is a chat message, and small enough that parsing it stays within
// tens of megabytes (a parsed value costs up to some 50 bytes per byte of text).
inline constexpr std::size_t kMaxCallBytes = 1u << 20;
// The refusal of a longer call.
std::string call_too_large_text();

// Decodes one argument into `var`, or ends the body with the argument error:
//   BRIMVALE_ARG(enabled, a.required<bool>("enabled"));
#define BRIMVALE_ARG(var, expr)                            \
  auto var##_arg = (expr);                                 \
  if (!var##_arg) return fail(std::move(var##_arg.error())); \
  auto var = std::move(*var##_arg)

// Shorthands for bodies.
inline Answer ok_null() { return Json(nullptr); }
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace brimvale
