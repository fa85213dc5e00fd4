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
  else out = {fault_of(*error) == Fault::Gone ? Failure::Kind::Gone : Failure::Kind::Refused, error->message};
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
