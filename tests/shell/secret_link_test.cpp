// The secret store's line to the Secret Service, with stand-in calls in place of a service: how long
// a call is waited for (a prompt's time not counted), and which failures are worth a second try.
// The real keyring, restarted and frozen, is the account tests' business.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "shell/linux/secret_link.h"

namespace brimvale::shell::secret {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 300ms;

void after(std::chrono::milliseconds delay, GSourceFunc then, gpointer data) {
  GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
  g_source_set_callback(source, then, data, nullptr);
  g_source_attach(source, g_main_context_get_thread_default());
  g_source_unref(source);
}

gboolean finish(gpointer task) {
  g_task_return_boolean(G_TASK(task), TRUE);
  g_object_unref(task);
  return G_SOURCE_REMOVE;
}

// A call answered after `delay`, whatever happens to its cancellable meanwhile.
Link::Start answered_after(std::chrono::milliseconds delay) {
  return [delay](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    after(delay, finish, g_task_new(nullptr, nullptr, callback, data));
  };
}

// A call never answered: it ends only when cancelled.
void on_cancelled(GCancellable*, gpointer task) {
  g_task_return_new_error(G_TASK(task), G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
}
void end_when_cancelled(GCancellable* cancellable, GTask* task) {
  g_cancellable_connect(cancellable, G_CALLBACK(on_cancelled), task, g_object_unref);
}
Link::Start never_answered() {
  return [](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    end_when_cancelled(cancellable, g_task_new(nullptr, nullptr, callback, data));
  };
}

bool finished_well(GAsyncResult* result) { return g_task_propagate_boolean(G_TASK(result), nullptr); }

TEST(SecretLink, ACallThatIsAnsweredIsWaitedFor) {
  Link link(10s);
  Link::Scope scope(link);
  auto done = link.wait(answered_after(50ms));
  ASSERT_TRUE(done);
  EXPECT_TRUE(finished_well(done.get()));
}

TEST(SecretLink, ACallThatIsNotAnsweredEndsAtTheBoundAsNotAnswering) {
  Link link(kBound);
  Link::Scope scope(link);
  const auto started = Clock::now();
  auto done = link.wait(never_answered());
  EXPECT_GE(Clock::now() - started, kBound);
  ASSERT_TRUE(done) << "a cancelled call reports its end";
  GError* error = nullptr;
  EXPECT_FALSE(g_task_propagate_boolean(G_TASK(done.get()), &error));
  auto failure = link.failure(error);
  EXPECT_EQ(failure.kind, Failure::Kind::NotAnswering);
  EXPECT_EQ(failure.text, kNotAnswering);
  // The link is as good as new for the next call.
  auto next = link.wait(answered_after(10ms));
  ASSERT_TRUE(next);
  EXPECT_TRUE(finished_well(next.get()));
}

void note_gone(gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }

// A call that ignores its cancellable: it ends when the test ends it, long after the link gave up
// on it, or a minute after it began should the link wait for it instead.
struct Ignoring {
  GTask* task = nullptr;
  bool ended = false;
};
gboolean end_ignoring(gpointer data) {
  auto* call = static_cast<Ignoring*>(data);
  if (!std::exchange(call->ended, true)) finish(call->task);
  return G_SOURCE_REMOVE;
}

TEST(SecretLink, ACallThatIgnoresCancellationIsGivenUpOn) {
  Link link(kBound);
  bool put_away = false;
  Ignoring ignoring;
  {
    Link::Scope scope(link);
    auto done = link.wait([&](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
      ignoring.task = g_task_new(nullptr, nullptr, callback, data);
      g_object_weak_ref(G_OBJECT(ignoring.task), note_gone, &put_away);
      after(60s, end_ignoring, &ignoring);
    });
    EXPECT_FALSE(done);
    EXPECT_EQ(link.failure(nullptr).kind, Failure::Kind::NotAnswering);
  }
  // Its late end arrives in a later call's scope and is put away unseen.
  Link::Scope scope(link);
  after(0ms, end_ignoring, &ignoring);
  while (!put_away) g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
  auto next = link.wait(answered_after(10ms));
  ASSERT_TRUE(next);
  EXPECT_TRUE(finished_well(next.get()));
}

struct Prompting {
  Link* link;
  GTask* task;
};

gboolean end_prompt(gpointer data) {
  auto* p = static_cast<Prompting*>(data);
  p->link->prompt_ended();
  finish(p->task);
  delete p;
  return G_SOURCE_REMOVE;
}

gboolean end_prompt_then_hang(gpointer data) {
  auto* p = static_cast<Prompting*>(data);
  p->link->prompt_ended();
  g_object_unref(p->task);  // it ends only when cancelled
  delete p;
  return G_SOURCE_REMOVE;
}

TEST(SecretLink, APromptsTimeIsTheUsersButTheServiceIsBoundAgainAfterIt) {
  Link link(kBound);
  Link::Scope scope(link);
  // The user takes several bounds to answer; the call then ends.
  auto done = link.wait([&](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    link.prompt_started();
    after(4 * kBound, end_prompt, new Prompting{&link, g_task_new(nullptr, nullptr, callback, data)});
  });
  ASSERT_TRUE(done);
  EXPECT_TRUE(finished_well(done.get()));

  // After the prompt the service does not answer: the bound holds again.
  const auto started = Clock::now();
  done = link.wait([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    link.prompt_started();
    GTask* task = g_task_new(nullptr, nullptr, callback, data);
    end_when_cancelled(cancellable, g_object_ref(task));
    after(2 * kBound, end_prompt_then_hang, new Prompting{&link, task});
  });
  EXPECT_GE(Clock::now() - started, 3 * kBound);
  ASSERT_TRUE(done);
  EXPECT_FALSE(g_task_propagate_boolean(G_TASK(done.get()), nullptr));
  EXPECT_EQ(link.failure(nullptr).kind, Failure::Kind::NotAnswering);
}

TEST(SecretLink, OnlyAServiceThatIsGoneIsWorthASecondTry) {
  Link link(kBound);  // registers the service's error names
  const struct {
    const char* name;
    Failure::Kind kind;
  } cases[] = {
      {"org.freedesktop.DBus.Error.ServiceUnknown", Failure::Kind::Gone},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", Failure::Kind::Gone},
      {"org.freedesktop.DBus.Error.NoReply", Failure::Kind::Gone},
      {"org.freedesktop.DBus.Error.UnknownObject", Failure::Kind::Gone},
      {"org.freedesktop.DBus.Error.UnknownMethod", Failure::Kind::Gone},
      {"org.freedesktop.Secret.Error.NoSuchObject", Failure::Kind::Gone},
      {"org.freedesktop.Secret.Error.NoSession", Failure::Kind::Gone},
      {"org.freedesktop.Secret.Error.IsLocked", Failure::Kind::Refused},
      {"org.freedesktop.Secret.Error.AlreadyExists", Failure::Kind::Refused},
      {"org.freedesktop.DBus.Error.AccessDenied", Failure::Kind::Refused},
      {"org.freedesktop.DBus.Error.InvalidArgs", Failure::Kind::Refused},
      {"org.example.Keyring.Error.Full", Failure::Kind::Refused},
  };
  for (const auto& c : cases) {
    auto failure = link.failure(g_dbus_error_new_for_dbus_error(c.name, "what the service said"));
    EXPECT_EQ(failure.kind, c.kind) << c.name;
    EXPECT_NE(failure.text.find("what the service said"), std::string::npos) << c.name;
  }
  EXPECT_EQ(link.failure(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled")).kind,
            Failure::Kind::Refused);
}

}  // namespace
}  // namespace brimvale::shell::secret
