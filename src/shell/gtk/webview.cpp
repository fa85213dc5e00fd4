// The web view side of the shell: the app scheme that serves the embedded page, the persistent
// website data, and the navigation rules (the main frame never leaves the app; sub-frames may show
// outside http(s) pages for the in-app browser).
#include <cstdio>
#include <fmt/format.h>

#include "log/log.h"
#include "shell/gtk/impl.h"

namespace brimvale::shell::gtk {

namespace {

std::string_view scheme_of(std::string_view uri) {
  // The result points into the argument and lives no longer than it. Text without a colon gives an
  // empty scheme, which subframe_scheme_allowed refuses.
  auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string_view{} : uri.substr(0, colon);
}

bool is_app_uri(std::string_view uri) {
  // The origin must be the whole text or be followed by a slash. A prefix test alone would also
  // accept a longer host name that merely begins with the origin.
  return uri.starts_with(kAppOrigin) && (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

// Schemes a sub-frame may load (the in-app browser's outside pages and what they embed).
bool subframe_scheme_allowed(std::string_view scheme) {
  return scheme == "https" || scheme == "http" || scheme == "about" || scheme == "data" || scheme == "blob";
}

// Runs for each request to the app scheme, with the Desktop::Impl registered in setup_web_context.
// A URI that does not parse, a host other than app, a missing asset store and an unknown path all
// end in the same not-found error.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* d = static_cast<Desktop::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The flags keep percent escapes in the path and query, so lookup receives the path in its
  // encoded form.
  GUri* parsed = g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY), nullptr);
  std::optional<Asset> asset;
  if (parsed) {
    const char* host = g_uri_get_host(parsed);
    if (host && std::string_view(host) == "app" && d->ctx && d->ctx->assets)
      asset = d->ctx->assets->lookup(g_uri_get_path(parsed));
    g_uri_unref(parsed);
  }
  if (!asset) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The bytes are moved to the heap because WebKit may read the stream after this function has
  // returned. GBytes points into this string without copying it and deletes it when the last
  // reference goes; the stream holds one of its own, so the unref at the end does not free the
  // data early.
  auto* owned = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Judges a navigation in two steps. For example, an https link passes the first step in any frame;
// when its response arrives, it is refused if it is the main frame's main resource and left to
// WebKit if it belongs to a sub-frame. TRUE tells WebKit that the decision was made here, FALSE
// asks for its default.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      auto scheme = scheme_of(uri);
      // This event comes for sub-frames too and does not say which frame navigates: let app and
      // web pages through here and stop a main frame that leaves the app when its answer arrives.
      if (is_app_uri(uri) || subframe_scheme_allowed(scheme)) webkit_policy_decision_use(decision);
      else {
        // Only the scheme is logged, not the address.
        log::warn(log::target::root, "navigation: refused scheme={}", log::quoted(scheme));
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // No page opens a window of its own; outside links go through the shell's open operation.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Sub-frame documents and other resources skip this check, which is how outside pages can
      // show inside the app.
      if (webkit_response_policy_decision_is_main_frame_main_resource(resp)) {
        std::string_view uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
        if (!is_app_uri(uri)) {
          log::warn(log::target::root, "navigation: refused to leave the app, scheme={}", log::quoted(scheme_of(uri)));
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      (void)view;
      return FALSE;  // WebKit's own default (show what it can, download the rest)
    }
    default:
      return FALSE;
  }
}

}  // namespace

// Has to run before create_view, which builds each view on web_context. The scheme handler and the
// automation signal keep a plain pointer to this object, so it must outlive their use.
void Desktop::Impl::setup_web_context() {
  std::string data = options.data_dir.string(), cache = options.cache_dir.string();
  // An empty directory option is passed as null, which leaves WebKit to choose its default place.
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
      "base-data-directory", data.empty() ? nullptr : data.c_str(), "base-cache-directory",
      cache.empty() ? nullptr : cache.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_asset, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
  // Outside pages (the in-app browser's frames) may neither show nor navigate to app pages.
  webkit_security_manager_register_uri_scheme_as_display_isolated(sm, scheme.c_str());

  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK((+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* d = static_cast<Desktop::Impl*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, d->ctx->product_name.c_str());
                       unsigned major = 0, minor = 0, micro = 0;
                       // Parts that cannot be read stay 0: "1.4" gives 1, 4, 0, and "1.4.2-beta"
                       // gives 1, 4, 2.
                       std::sscanf(d->ctx->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
                       webkit_application_info_set_version(info, major, minor, micro);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                          auto* d = static_cast<Desktop::Impl*>(data);
                                          // An automation session is given a window the shell
                                          // already has, the first in d->windows, instead of a new
                                          // one. With no windows the answer is null.
                                          WindowRecord* w = d->windows.empty() ? nullptr : d->windows.begin()->second.get();
                                          return w ? w->view : nullptr;
                                        }),
                                        d);
                     })),
                     this);
  }
}

// Builds the view for one window record and connects its signals. The handlers get the address of
// w, so the record must stay in place for as long as they can fire. The new view carries GTK's
// floating reference, which the container it is added to takes over.
WebKitWebView* Desktop::Impl::create_view(WindowRecord& w, WebKitUserContentManager* ucm) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The context, the content manager and the automation flag can only be set while the view is
  // being constructed, so they are passed here rather than through setters.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            ucm, "settings", settings, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &w);
  // A page can never open a window of its own.
  g_signal_connect(view, "create", G_CALLBACK((+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   })),
                   nullptr);
  // Backs up decide_policy by looking at what the main frame has really committed. Subscriptions
  // are dropped before the address is checked, so this happens for outside documents too.
  // w->start_url must itself pass is_app_uri; otherwise each commit would start another load
  // without end.
  g_signal_connect(view, "load-changed", G_CALLBACK((+[](WebKitWebView* v, WebKitLoadEvent e, gpointer data) {
                     auto* w = static_cast<WindowRecord*>(data);
                     if (e != WEBKIT_LOAD_COMMITTED) return;
                     // A new document: the old one's subscriptions went with it.
                     w->owner->forget_subscriptions(w->label);
                     const char* uri = webkit_web_view_get_uri(v);
                     if (!uri || !is_app_uri(uri)) {
                       log::warn(log::target::root, "navigation: main frame left the app; loading the page again");
                       webkit_web_view_load_uri(v, w->start_url.c_str());
                     }
                   })),
                   &w);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK((+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto* w = static_cast<WindowRecord*>(data);
                     // During exit an ended web process must not start a new load.
                     if (w->owner->exiting) return;
                     log::warn(log::target::root, "webview: web process ended (reason={}), reloading",
                               static_cast<int>(reason));
                     // The handlers died with the process. Dropping them now, and not only when
                     // the reload commits, keeps events in between from being sent to handlers
                     // that no longer exist.
                     w->owner->forget_subscriptions(w->label);
                     webkit_web_view_load_uri(v, w->start_url.c_str());
                   })),
                   &w);
  // Under automation, closing the view ends the whole launcher with exit code 0. Without
  // automation this signal is not connected here.
  if (options.automation) {
    g_signal_connect(view, "close", G_CALLBACK((+[](WebKitWebView*, gpointer data) {
                       static_cast<WindowRecord*>(data)->owner->quit(0);
                     })),
                     &w);
  }
  return view;
}

}  // namespace brimvale::shell::gtk
