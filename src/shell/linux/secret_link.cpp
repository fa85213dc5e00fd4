#include "shell/linux/secret_link.h"

#include <utility>

namespace brimvale::shell::secret {

namespace {

// How long a cancelled call may take to report that it was cancelled before it is given up on.
// Every call libsecret makes here passes the cancellable on, so this is only a backstop.
constexpr guint kGraceMs = 1000;

GQuark link_quark() {
  static const GQuark quark = g_quark_from_static_string("brimvale-secret-link");
  return quark;
}

Link* link_of(gpointer service) { return static_cast<Link*>(g_object_get_qdata(G_OBJECT(service), link_quark())); }

// A call's result, kept for the waiter; a call given up on finishes into it unseen.
struct Pending {
  GAsyncResult* result = nullptr;
  ~Pending() {
    if (result) g_object_unref(result);
  }
};

void on_finished(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<std::shared_ptr<Pending>*>(data);
  (*pending)->result = G_ASYNC_RESULT(g_object_ref(result));
  delete pending;
}

// The Secret Service's well-known name (libsecret's own default).
constexpr const char* kServiceName = "org.freedesktop.secrets";

// Set when the service's name gets an owner; shared with the signal subscription, which the bus
// connection may keep a little after the wait has ended.
struct OwnerWatch {
  bool owned = false;
};

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
  const gchar* new_owner = "";
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
  if (*new_owner) (*static_cast<std::shared_ptr<OwnerWatch>*>(data))->owned = true;
}

void forget_watch(gpointer data) { delete static_cast<std::shared_ptr<OwnerWatch>*>(data); }

gboolean on_deadline(gpointer expired) {
  *static_cast<bool*>(expired) = true;
  return G_SOURCE_REMOVE;
}

// The service type: libsecret's own, but the link hears of every prompt, so that the time the
// user takes to answer one is not counted against the service.
void on_prompt_done(GObject* prompt, GAsyncResult* result, gpointer data) {
  GTask* task = G_TASK(data);
  GError* error = nullptr;
  GVariant* value = secret_prompt_perform_finish(SECRET_PROMPT(prompt), result, &error);
  if (Link* link = link_of(g_task_get_source_object(task))) link->prompt_ended();
  if (error) g_task_return_error(task, error);
  else g_task_return_pointer(task, value, reinterpret_cast<GDestroyNotify>(g_variant_unref));
  g_object_unref(task);
}

void prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* type, GCancellable* cancellable,
                  GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(self, cancellable, callback, data);
  if (Link* link = link_of(self)) link->prompt_started();
  secret_prompt_perform(prompt, nullptr, type, cancellable, on_prompt_done, task);
}

GVariant* prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

GVariant* prompt_sync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable, const GVariantType* type,
                      GError** error) {
  if (Link* link = link_of(self)) link->prompt_started();
  GVariant* value = secret_prompt_perform_sync(prompt, nullptr, cancellable, type, error);
  if (Link* link = link_of(self)) link->prompt_ended();
  return value;
}

void service_class_init(gpointer klass, gpointer) {
  auto* service = static_cast<SecretServiceClass*>(klass);
  service->prompt_async = prompt_async;
  service->prompt_finish = prompt_finish;
  service->prompt_sync = prompt_sync;
}

GType service_type() {
  static const GType type =
      g_type_register_static_simple(SECRET_TYPE_SERVICE, "BrimvaleSecretService", sizeof(SecretServiceClass),
                                    service_class_init, sizeof(SecretService), nullptr, GTypeFlags{});
  return type;
}

}  // namespace

Link::Link(std::chrono::milliseconds bound) : bound_(bound), context_(g_main_context_new()) { register_errors(); }

Link::~Link() {
  drop();
  g_main_context_unref(context_);
}

Link::Scope::Scope(Link& link) : link_(link) {
  g_main_context_push_thread_default(link_.context_);
  // What arrived since the last call: the proxy's signals (its daemon left the bus, say) and the
  // ends of calls given up on.
  while (g_main_context_iteration(link_.context_, FALSE)) {
  }
}

Link::Scope::~Scope() { g_main_context_pop_thread_default(link_.context_); }

std::expected<SecretService*, Failure> Link::service() {
  if (service_) return service_;
  auto done = wait([](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    secret_service_open(service_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, callback, data);
  });
  if (!done) return std::unexpected(failure(nullptr));
  GError* error = nullptr;
  SecretService* service = secret_service_open_finish(done.get(), &error);
  if (!service) return std::unexpected(failure(error));
  g_object_set_qdata(G_OBJECT(service), link_quark(), this);
  service_ = service;
  return service_;
}

Result Link::wait(const Start& start) {
  auto pending = std::make_shared<Pending>();
  timed_out_ = abandoned_ = false;
  cancellable_ = g_cancellable_new();
  arm();  // before the start: a prompt may begin at any point of the call
  start(cancellable_, on_finished, new std::shared_ptr<Pending>(pending));
  while (!pending->result && !abandoned_) g_main_context_iteration(context_, TRUE);
  disarm();
  g_clear_object(&cancellable_);
  return Result(std::exchange(pending->result, nullptr));
}

Failure Link::failure(GError* error) {
  Failure out;
  if (timed_out_) out = {Failure::Kind::NotAnswering, std::string(kNotAnswering)};
  else if (!error) out = {Failure::Kind::Refused, "the secret store failed"};
  else {
    out = {fault_of(*error) == Fault::Gone ? Failure::Kind::Gone : Failure::Kind::Refused, error->message};
    out.unowned = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  }
  if (error) g_error_free(error);
  return out;
}

void Link::drop() {
  if (!service_) return;
  // A call given up on may still end later and hold the service until then: it must not find
  // this link any more.
  g_object_set_qdata(G_OBJECT(service_), link_quark(), nullptr);
  g_clear_object(&service_);
}

void Link::await_owner() {
  // One deadline for the whole wait, apart from the calls' own bound.
  bool expired = false;
  GSource* deadline = g_timeout_source_new(static_cast<guint>(bound_.count()));
  g_source_set_callback(deadline, on_deadline, &expired, nullptr);
  g_source_attach(deadline, context_);
  GCancellable* cancellable = g_cancellable_new();
  auto until = [&](const auto& done) {
    while (!done() && !expired) g_main_context_iteration(context_, TRUE);
    return done();
  };
  // A call to the bus itself; its reply, or none when it failed or the deadline passed.
  auto ask_bus = [&](GDBusConnection* bus, const char* method, GVariant* parameters,
                     const GVariantType* type) -> GVariant* {
    auto pending = std::make_shared<Pending>();
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                           parameters, type, G_DBUS_CALL_FLAGS_NONE, -1, cancellable, on_finished,
                           new std::shared_ptr<Pending>(pending));
    if (!until([&] { return pending->result != nullptr; })) return nullptr;
    return g_dbus_connection_call_finish(bus, pending->result, nullptr);
  };

  auto got = std::make_shared<Pending>();
  g_bus_get(G_BUS_TYPE_SESSION, cancellable, on_finished, new std::shared_ptr<Pending>(got));
  GDBusConnection* bus =
      until([&] { return got->result != nullptr; }) ? g_bus_get_finish(got->result, nullptr) : nullptr;
  if (bus) {
    auto watch = std::make_shared<OwnerWatch>();
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        kServiceName, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, new std::shared_ptr<OwnerWatch>(watch), forget_watch);
    // Asked after the watch is in place (the bus handles one connection's messages in order): an
    // owner that comes in between is not missed.
    bool wait = false;
    if (GVariant* owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"))) {
      gboolean has_owner = FALSE;
      g_variant_get(owned, "(b)", &has_owner);
      g_variant_unref(owned);
      if (!has_owner) {
        // A name the bus starts on demand gets its owner from the next call itself.
        if (GVariant* names = ask_bus(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
          const gchar** list = nullptr;
          g_variant_get(names, "(^a&s)", &list);
          wait = !(list && g_strv_contains(list, kServiceName));
          g_free(list);
          g_variant_unref(names);
        }
      }
    }
    if (wait) until([&] { return watch->owned; });
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_object_unref(bus);
  }
  g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);
  g_source_destroy(deadline);
  g_source_unref(deadline);
}

void Link::prompt_started() {
  if (cancellable_ && !timed_out_) disarm();
}

void Link::prompt_ended() {
  if (cancellable_ && !timed_out_) arm();
}

void Link::arm() {
  disarm();
  timer_ = g_timeout_source_new(static_cast<guint>(bound_.count()));
  g_source_set_callback(timer_, on_bound, this, nullptr);
  g_source_attach(timer_, context_);
}

void Link::disarm() {
  if (!timer_) return;
  g_source_destroy(timer_);
  g_source_unref(timer_);
  timer_ = nullptr;
}

gboolean Link::on_bound(gpointer data) {
  auto* self = static_cast<Link*>(data);
  self->timed_out_ = true;
  self->disarm();
  self->timer_ = g_timeout_source_new(kGraceMs);
  g_source_set_callback(self->timer_, on_grace, self, nullptr);
  g_source_attach(self->timer_, self->context_);
  g_cancellable_cancel(self->cancellable_);
  return G_SOURCE_REMOVE;
}

gboolean Link::on_grace(gpointer data) {
  static_cast<Link*>(data)->abandoned_ = true;
  return G_SOURCE_REMOVE;
}

}  // namespace brimvale::shell::secret
