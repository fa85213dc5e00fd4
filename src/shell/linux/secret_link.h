// The secret store's own line to the Secret Service: one libsecret service proxy, connected when
// first needed and dropped after any failure, driven only inside the line's own main context. So
// the proxy's bus signals and every call's completion are handled on the thread that asked, never
// on the window's, and a call that the service does not answer can be given up on.
//
// Each wait on the service is bounded; a prompt that the service shows the user (to unlock a
// keyring, say) is not: that wait is the user's.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "shell/linux/secret_fault.h"

namespace brimvale::shell::secret {

inline constexpr std::string_view kNotAnswering = "the secret store is not answering";

struct Failure {
  enum class Kind {
    Gone,          // see Fault::Gone: worth one more try on a new connection
    NotAnswering,  // the bound ran out
    Refused,
  };
  Kind kind = Kind::Refused;
  std::string text;
  // Gone because nothing held the service's name when the call was made (rather than a daemon
  // that left while it was being talked to).
  bool unowned = false;
};

struct ResultUnref {
  void operator()(GAsyncResult* r) const { g_object_unref(r); }
};
using Result = std::unique_ptr<GAsyncResult, ResultUnref>;

class Link {
 public:
  explicit Link(std::chrono::milliseconds bound);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The link's context made the calling thread's default, for as long as it lives. Every other
  // member is called inside one, by one thread at a time.
  class Scope {
   public:
    explicit Scope(Link& link);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Link& link_;
  };

  // The connected service, with its transfer session open.
  std::expected<SecretService*, Failure> service();

  // Starts one asynchronous call with the cancellable, callback and data given to `start`, and
  // waits for it to finish. None when the service did not answer within the bound.
  using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
  Result wait(const Start& start);

  // What the error of the call last waited for stands for; takes the error.
  Failure failure(GError* error);

  // Forgets the service: the next call connects afresh.
  void drop();

  // After a service that went away: waits, within the bound, until the service's name has an
  // owner again, so that the one more try finds the daemon that replaces it rather than an empty
  // name. Returns at once when the name has an owner, when the bus starts its owner on demand, and
  // when the bus itself cannot be asked.
  void await_owner();

  // Called by the service around a prompt.
  void prompt_started();
  void prompt_ended();

 private:
  void arm();
  void disarm();
  static gboolean on_bound(gpointer self);
  static gboolean on_grace(gpointer self);

  const std::chrono::milliseconds bound_;
  GMainContext* context_;
  SecretService* service_ = nullptr;
  // The call being waited for.
  GCancellable* cancellable_ = nullptr;
  GSource* timer_ = nullptr;
  bool timed_out_ = false;
  bool abandoned_ = false;
};

}  // namespace brimvale::shell::secret
