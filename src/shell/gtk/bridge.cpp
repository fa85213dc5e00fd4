// The native end of the page bridge: takes the relay's messages, checks plug-in operations
// against the capability policy with the sending window's label, routes everything else to the
// back end's commands, and answers every call exactly once on the main thread.
#include <cstring>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "shell/gtk/bridge_scripts.h"
#include "shell/gtk/impl.h"
#include "shell/gtk/plugins.h"

namespace brimvale::shell::gtk {

namespace {

// The references of one call's reply. They belong to the main thread and are let go there.
struct ReplyRefs {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  ReplyRefs(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~ReplyRefs() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// One call's answer channel, shared by every copy of its resolver. The first answer wins; a call
// whose resolvers are all dropped unanswered is rejected, so that no page promise hangs.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context, std::string command)
      : refs_(std::make_shared<ReplyRefs>(reply, context)), command_(std::move(command)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  ~Reply() {
    if (!answered_.exchange(true)) send(fail(fmt::format("command {} ended without an answer", command_)));
    // Whatever thread this is, the references are dropped on the main thread, after any answer
    // still on its way there (which holds references of its own).
    on_main([refs = std::move(refs_)] {});
  }

  void answer(Answer a) {
    if (answered_.exchange(true)) return;
    send(std::move(a));
  }

 private:
  // The reply object belongs to the main thread: carry the answer there, behind every answer given
  // before it (the page's synchronous calls answer in the order they were made, and one answered
  // on the main thread must not overtake one already on its way from another thread).
  void send(Answer a) {
    post_main([refs = refs_, a = std::move(a)] {
      if (a) {
        std::string text = a->dump(-1, ' ', false, Json::error_handler_t::replace);
        JSCValue* v = jsc_value_new_string(refs->context, text.c_str());
        webkit_script_message_reply_return_value(refs->reply, v);
        g_object_unref(v);
      } else {
        std::string text = a.error();
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
          gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
          text = valid;
          g_free(valid);
        }
        webkit_script_message_reply_return_error_message(refs->reply, text.c_str());
      }
    });
  }

  std::shared_ptr<ReplyRefs> refs_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  Desktop::Impl& d = *w->owner;
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  if (std::strlen(raw) > kMaxCallBytes) {
    g_free(raw);
    webkit_script_message_reply_return_error_message(reply, call_too_large_text().c_str());
    return TRUE;
  }
  auto msg = json::parse(raw);
  g_free(raw);
  const json::Value* cmd = msg ? msg->find("cmd") : nullptr;
  json::Value* args = msg ? msg->find("args") : nullptr;
  if (!cmd || !cmd->string() || (args && !args->is_object())) {
    webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
    return TRUE;
  }
  std::string name = *cmd->string();
  json::Value arguments = args ? std::move(*args) : json::Value{json::Object{}, {}};
  auto shared = std::make_shared<Reply>(reply, jsc_value_get_context(value), name);
  Resolver resolve = [shared](Answer a) { shared->answer(std::move(a)); };

  if (name.starts_with("plugin:")) {
    if (!d.ctx->policy.allows(name, w->label)) {
      resolve(fail(CapabilityPolicy::refusal(name, w->label)));
      return TRUE;
    }
    resolve(run_plugin(d, *w, name, arguments));
    return TRUE;
  }
  if (!d.hooks.commands || !d.hooks.commands(w->label, name, std::move(arguments), resolve))
    resolve(fail(not_found_text(name)));
  return TRUE;
}

std::string json_text(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Hands one event to the page's callback of one subscription.
void send_event(WindowRecord& w, const Subscription& sub, const std::string& payload) {
  std::string message = fmt::format(R"({{"event":{},"id":{},"payload":{}}})", json_text(sub.event), sub.id, payload);
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "h", g_variant_new_int64(sub.handler));
  g_variant_dict_insert_value(&dict, "m", g_variant_new_string(message.c_str()));
  webkit_web_view_call_async_javascript_function(w.view, scripts::kDeliverEvent, -1, g_variant_dict_end(&dict),
                                                 kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void Desktop::Impl::attach_bridge(WindowRecord& w, WebKitUserContentManager* ucm) {
  const char* allow[] = {"brimvale://app/*", nullptr};
  std::string page = scripts::kPageScript;
  page.replace(page.find("%LABEL%"), 7, json_text(w.label));
  WebKitUserScript* s = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
  WebKitUserScript* relay = webkit_user_script_new_for_world(scripts::kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                             allow, nullptr);
  webkit_user_content_manager_add_script(ucm, relay);
  webkit_user_script_unref(relay);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, kBridgeWorld);
  g_signal_connect(ucm, fmt::format("script-message-with-reply-received::{}", kBridgeHandler).c_str(),
                   G_CALLBACK(on_message), &w);
}

void Desktop::Impl::deliver_event(std::string_view event, const std::string& payload_json, bool state) {
  if (subscriptions.empty()) return;
  std::string payload = payload_json;
  if (!g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(payload.data(), static_cast<gssize>(payload.size()));
    payload = valid;
    g_free(valid);
  }
  for (auto& sub : subscriptions) {
    if (sub.event != event) continue;
    WindowRecord* w = find(sub.label);
    if (!w) continue;
    if (state) {
      // A hidden page does not need to be woken to hear again what it already knows.
      sub.state_held = !gtk_widget_get_visible(GTK_WIDGET(w->window)) && sub.last_state == payload;
      if (sub.state_held) continue;
      sub.last_state = payload;
    }
    send_event(*w, sub, payload);
  }
}

void Desktop::Impl::deliver_held_states(std::string_view label) {
  for (auto& sub : subscriptions) {
    if (sub.label != label || !sub.state_held) continue;
    sub.state_held = false;
    if (WindowRecord* w = find(label)) send_event(*w, sub, *sub.last_state);
  }
}

void Desktop::Impl::forget_subscriptions(std::string_view label) {
  std::erase_if(subscriptions, [&](const Subscription& s) { return s.label == label; });
}

}  // namespace brimvale::shell::gtk
