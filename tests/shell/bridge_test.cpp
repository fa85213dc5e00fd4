// The page bridge through the real shell and web view: commands, events, the capability policy,
// the shell's open operation, and the guards that keep outside pages away from the back end.
#include <httplib.h>

#include <future>

#include "settings/settings.h"
#include "window_fixture.h"

namespace brimvale::testing {
namespace {

constexpr const char* kPageReady = "return window.pageReady === true;";

TEST_F(WindowTest, PageLoadsFromTheAppSchemeAndCommandsRoundTrip) {
  run({"brimvale-launcher", "--minimized"}, [&] {
    ASSERT_TRUE(wait_page(kPageReady));
    EXPECT_EQ(gt::uri(*desktop, "main"), "brimvale://app/index.html");
    // Served from the embedded table with its stylesheet; a secure context.
    EXPECT_EQ(eval("return [location.origin, window.isSecureContext, getComputedStyle(document.body).backgroundColor];"),
              R"j(["brimvale://app",true,"rgb(1, 2, 3)"])j");
    // The global exactly as the page expects it.
    EXPECT_EQ(eval("const g = window.__BRIMVALE_IPC__; return [typeof g.invoke, typeof g.transformCallback, "
                   "typeof g.unregisterCallback, g.metadata.currentWindow.label, g.metadata.currentWebview.label];"),
              R"(["function","function","function","main","main"])");
    EXPECT_EQ(eval("return await window.__BRIMVALE_IPC__.invoke('get_platform', {});"), R"("macos-universal")");
    EXPECT_EQ(eval("return await window.__BRIMVALE_IPC__.invoke('get_platform');"), R"("macos-universal")");
    // Rejections are plain strings: unknown command, bad argument, the command's own failure.
    const char* reject = "try { await window.__BRIMVALE_IPC__.invoke(%s); return 'resolved'; } "
                         "catch (e) { return [typeof e, e]; }";
    auto rejected = [&](std::string call) {
      std::string body = reject;
      body.replace(body.find("%s"), 2, call);
      return eval(body);
    };
    EXPECT_EQ(rejected("'no_such_command', {}"), R"(["string","Command no_such_command not found"])");
    EXPECT_EQ(rejected("'set_close_to_tray', {enabled: 'yes'}"),
              R"(["string","invalid args `enabled` for command `set_close_to_tray`: invalid type: a string, expected a boolean at line 1 column 57"])")
        << "argument errors come from the dispatcher's own text";
    EXPECT_EQ(rejected("'mute_category', {category: 'x'.repeat(2 << 20)}"), R"(["string","call too large: over 1048576 bytes"])");
    // Many calls in flight at once, answered in any order, each exactly once.
    EXPECT_EQ(eval("const calls = []; for (let i = 0; i < 200; i++) calls.push(window.__BRIMVALE_IPC__.invoke("
                   "i % 2 ? 'get_branch' : 'get_notification_settings', {})); const r = await Promise.all(calls); "
                   "return r.filter((v) => v === 'prod').length + ':' + r.filter((v) => typeof v === 'object').length;"),
              R"("100:100")");
  });
}

TEST_F(WindowTest, EveryCallIsAnsweredExactlyOnce) {
  extra_commands = [](std::string_view cmd, json::Value&, Resolver& r) {
    if (cmd == "test_drop") {  // the body forgets its resolver on a worker thread
      std::thread([r = std::move(r)] {}).detach();
      return true;
    }
    if (cmd == "test_twice") {
      std::thread([r = std::move(r)] {
        r(Json("first"));
        r(Json("second"));
      }).detach();
      return true;
    }
    return false;
  };
  run({"brimvale-launcher", "--minimized"}, [&] {
    ASSERT_TRUE(wait_page(kPageReady));
    EXPECT_EQ(eval("try { await window.__BRIMVALE_IPC__.invoke('test_drop', {}); return 'resolved'; } catch (e) { return e; }"),
              R"("command test_drop ended without an answer")");
    EXPECT_EQ(eval("return await window.__BRIMVALE_IPC__.invoke('test_twice', {});"), R"("first")");
  });
}

// Work handed to the main thread from another one while the loop is not running yet (the setup
// hook's pollers do this) waits for the loop: GTK and WebKit abort when used from another thread.
TEST_F(WindowTest, WorkForTheMainThreadGivenBeforeTheLoopRunsThereOnceItStarts) {
  std::thread::id main_thread, ran_on;
  std::future<void> handed;
  std::promise<void> looping;
  before_loop = [&] {
    main_thread = std::this_thread::get_id();
    handed = std::async(std::launch::async, [&] { gt::run_on_main(*desktop, [&] { ran_on = std::this_thread::get_id(); }); });
    // Run at once on the worker, it would be done by now; queued, it waits for the loop below.
    (void)handed.wait_for(500ms);
    looping.set_value();
  };
  run({"brimvale-launcher", "--minimized"}, [&] {
    looping.get_future().wait();
    handed.wait();
    EXPECT_EQ(ran_on, main_thread);
    EXPECT_TRUE(wait_page(kPageReady)) << "the page still comes up";
  });
}

// Once the loop has ended nothing runs what is handed to the main thread: a worker that asks the
// windows then (a toast while the launcher quits) is answered at once, not left waiting.
TEST_F(WindowTest, AWorkerThatAsksTheWindowsAfterTheLoopEndedIsAnsweredAtOnce) {
  run({"brimvale-launcher", "--minimized"}, [&] { ASSERT_TRUE(wait_page(kPageReady)); });
  auto asking = std::make_shared<std::promise<bool>>();
  auto answered = asking->get_future();
  std::thread([&windows = desktop->windows(), asking] { asking->set_value(windows.primary_monitor().has_value()); })
      .detach();
  ASSERT_EQ(answered.wait_for(kBackstop), std::future_status::ready) << "the worker still waits for the main thread";
  EXPECT_FALSE(answered.get());
}

TEST_F(WindowTest, EventsFromAWorkerThreadReachEveryListener) {
  run({"brimvale-launcher", "--minimized"}, [&] {
    ASSERT_TRUE(wait_page(kPageReady));
    auto first = eval("const s = await window.subscribe('update-progress'); window.sub1 = s; return s.eventId;");
    eval("window.sub2 = await window.subscribe('update-progress'); await window.subscribe('other-event'); return 0;");
    constexpr int kEvents = 50;
    std::thread worker([&] {
      for (int i = 0; i < kEvents; ++i) app->emit("update-progress", Json{{"n", i}, {"text", "quote \" </script> \u2028"}});
    });
    worker.join();
    ASSERT_TRUE(wait_page("return window.received.length >= 100;"));
    // Both subscriptions got every message, in order, with the payload intact and their own id.
    EXPECT_EQ(eval("const a = window.received.filter((m) => m.id === window.sub1.eventId).map((m) => m.payload.n);"
                   "return a.length === 50 && a.every((n, i) => n === i);"),
              "true");
    EXPECT_EQ(eval("const m = window.received[0]; return [m.event, Object.keys(m).sort(), m.payload.text];"),
              R"(["update-progress",["event","id","payload"],"quote \" </script> )"
              "\u2028"
              R"("])");
    EXPECT_EQ(eval("return window.received.length;"), "100") << "no message for the other event";
    // Unlisten stops delivery to that subscription only.
    eval("await window.__BRIMVALE_IPC__.invoke('plugin:event|unlisten', {event: 'update-progress', eventId: "
         "window.sub1.eventId}); window.received = []; return 0;");
    std::thread([&] { app->emit("update-progress", Json{{"n", 99}}); }).join();
    ASSERT_TRUE(wait_page("return window.received.length >= 1;"));
    EXPECT_EQ(eval("return window.received.map((m) => m.id === window.sub2.eventId);"), "[true]");
    (void)first;
  });
}

TEST_F(WindowTest, AHiddenWindowGetsAStateEventOnlyWhenItChangesAndTheLatestWhenShown) {
  run({"brimvale-launcher", "--minimized"}, [&] {
    ASSERT_TRUE(wait_page(kPageReady));
    eval("await window.subscribe('chat-state'); await window.subscribe('marker'); return 0;");
    // The events travel in order: once the marker is in, everything sent before it is in too.
    int markers = 0;
    auto states = [&] {
      std::thread([&] { app->emit("marker", Json(++markers)); }).join();
      EXPECT_TRUE(wait_page("return window.received.filter((m) => m.event === 'marker').length >= " +
                            std::to_string(markers) + ";"));
      return eval("return window.received.filter((m) => m.event === 'chat-state').map((m) => m.payload.connected);");
    };
    auto send = [&](bool connected, int times) {
      std::thread([&] {
        for (int i = 0; i < times; ++i) app->events().emit_state("chat-state", Json{{"connected", connected}}.dump());
      }).join();
    };

    send(true, 5);
    EXPECT_EQ(states(), "[true]") << "hidden: the same state once";
    send(false, 3);
    send(true, 2);
    EXPECT_EQ(states(), "[true,false,true]") << "hidden: each change";
    // Ordinary events reach a hidden page every time.
    std::thread([&] { app->emit("chat-state", Json{{"connected", true}}); }).join();
    EXPECT_EQ(states(), "[true,false,true,true]");

    app->windows().request("main", shell::WindowRequest::Show);
    EXPECT_EQ(states(), "[true,false,true,true,true]") << "shown: the latest held back";
    send(true, 2);
    EXPECT_EQ(states(), "[true,false,true,true,true,true,true]") << "shown: every one";
    app->windows().request("main", shell::WindowRequest::Hide);
    send(true, 2);
    app->windows().request("main", shell::WindowRequest::Show);
    EXPECT_EQ(states(), "[true,false,true,true,true,true,true,true]") << "nothing held twice";
  }, /*real_setup=*/false);  // the launcher's own chat poller would send states of its own in between
}

TEST_F(WindowTest, CapabilityPolicyAppliesToPluginCallsByWindowLabel) {
  run({"brimvale-launcher", "--minimized"}, [&] {
    ASSERT_TRUE(wait_page(kPageReady));
    auto call = [&](std::string cmd, std::string args) {
      return eval("try { return ['ok', await window.__BRIMVALE_IPC__.invoke('" + cmd + "', " + args +
                  ")]; } catch (e) { return ['refused', e]; }");
    };
    EXPECT_EQ(call("plugin:app|version", "{}"), R"(["ok","0.5.13"])");
    EXPECT_EQ(call("plugin:window|set_size", "{label: 'main', value: {Logical: {width: 800, height: 700}}}"),
              R"(["refused","plugin:window|set_size not allowed on window \"main\""])");
    EXPECT_EQ(call("plugin:window|center", "{label: 'main'}"),
              R"(["refused","plugin:window|center not allowed on window \"main\""])");
    EXPECT_EQ(call("plugin:window|set_position", "{label: 'main'}"),
              R"(["refused","plugin:window|set_position not allowed on window \"main\""])");
    EXPECT_EQ(call("plugin:shell|execute", "{program: 'sh', args: ['-c', 'true']}"),
              R"(["refused","plugin:shell|execute not allowed on window \"main\""])");
    EXPECT_EQ(call("plugin:nothing|here", "{}"), R"(["refused","plugin:nothing|here not allowed on window \"main\""])");
    EXPECT_EQ(eval("const m = await window.__BRIMVALE_IPC__.invoke('plugin:window|current_monitor', {});"
                   "return [m.scaleFactor, m.position.x, m.position.y, m.size.width, m.size.height, "
                   "typeof m.workArea.size.width];"),
              R"([1,0,0,1280,1024,"number"])");
    // The program's own commands lie outside the policy.
    EXPECT_EQ(call("get_branch", "{}"), R"(["ok","prod"])");
  });
}

TEST_F(WindowTest, ShellOpenAcceptsOnlyWebMailAndPhoneLinksAsOneArgument) {
  auto opened = install_fake_xdg_open(home.path() / "bin");
  run({"brimvale-launcher", "--minimized"}, [&] {
    ASSERT_TRUE(wait_page(kPageReady));
    auto open = [&](std::string path_js) {
      return eval("try { return ['ok', await window.__BRIMVALE_IPC__.invoke('plugin:shell|open', {path: " + path_js +
                  "})]; } catch (e) { return ['refused', e]; }");
    };
    const std::string refused = R"(["refused","only http, https, mailto and tel links can be opened"])";
    for (auto bad : {"'file:///etc/passwd'", "'javascript:alert(1)'", "'JavaScript:alert(1)'", "'data:text/html,x'",
                     "'/etc/passwd'", "'ftp://example.invalid/'", "'tel:'", "'-h'"})
      EXPECT_EQ(open(bad), refused) << bad;
    EXPECT_EQ(open("'https://example.invalid/a b;$(touch " + (home.path() / "pwned").string() + ")'"), R"(["ok",null])");
    EXPECT_EQ(open("'mailto:support@example.invalid'"), R"(["ok",null])");
    EXPECT_EQ(open("'tel:+1 555 0199'"), R"(["ok",null])");
    // target="_blank" links to the web or a phone number go the same way.
    eval("document.getElementById('outside').click(); document.getElementById('phone').click(); return 0;");
    ASSERT_TRUE(wait_until([&] { return opened_calls(opened).size() == 5; }));
  });
  EXPECT_EQ(opened_calls(opened),
            (std::vector<std::string>{"https://example.invalid/a b;$(touch " + (home.path() / "pwned").string() + ")",
                                      "https://example.invalid/news", "mailto:support@example.invalid",
                                      "tel:+1 555 0199", "tel:+15550100"}))
      << "each link exactly one argument, nothing else";
  EXPECT_FALSE(std::filesystem::exists(home.path() / "pwned"));
}

// An outside page shown in a frame of the app page, the way the in-app browser shows sites.
class OutsideSite {
 public:
  OutsideSite() {
    server_.Get("/attack.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<!doctype html><title>outside</title><script>
const results = {};
async function attempt(name, fn) {
  try { results[name] = 'reached: ' + JSON.stringify(await fn()); }
  catch (e) { results[name] = 'refused: ' + (e && e.name || e); }
}
(async () => {
  await attempt('ownGlobal', () => window.__BRIMVALE_IPC__.invoke('attack_command', {via: 'own'}));
  await attempt('parentGlobal', () => parent.__BRIMVALE_IPC__.invoke('attack_command', {via: 'parent'}));
  await attempt('messageHandlers', () => window.webkit.messageHandlers.brimvale.postMessage(
      JSON.stringify({id: 1, cmd: 'attack_command', args: {via: 'handler'}})));
  await attempt('parentDocument', () => parent.document.dispatchEvent(new CustomEvent('brimvale-ipc-request',
      {detail: JSON.stringify({id: 7, cmd: 'attack_command', args: {via: 'event'}})})));
  await attempt('postMessage', () => parent.postMessage(
      JSON.stringify({id: 8, cmd: 'attack_command', args: {via: 'postMessage'}}), '*'));
  parent.postMessage({attack: results}, '*');
  // Last: try to become an app page inside this frame, which could then script the top page.
  setTimeout(() => parent.postMessage('still-outside', '*'), 300);
  location.href = 'brimvale://app/takeover.html';
})();
</script>)",
                      "text/html");
    });
    server_.Get("/away.html", [this](const httplib::Request&, httplib::Response& res) {
      away_hits_++;
      res.set_content("<!doctype html><title>away</title><p>left the app</p>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~OutsideSite() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int away_hits() const { return away_hits_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> away_hits_{0};
  std::thread thread_;
};

TEST_F(WindowTest, AnOutsideFrameNeverReachesACommand) {
  OutsideSite site;
  run(
      {"brimvale-launcher", "--minimized"},
      [&] {
        ASSERT_TRUE(wait_page("return window.frameMessages && window.frameMessages.includes('still-outside');"))
            << "the outside page loads in the frame and runs to its end";
        auto results = eval("return Object.entries(window.frameMessages.find((m) => m && m.attack).attack).sort();");
        EXPECT_EQ(results,
                  R"([["messageHandlers","refused: TypeError"],["ownGlobal","refused: TypeError"],)"
                  R"(["parentDocument","refused: SecurityError"],["parentGlobal","refused: SecurityError"],)"
                  R"(["postMessage","reached: undefined"]])")
            << "no way in: no bridge, no handler, no access to the top page (a plain message reaches the page only)";
        EXPECT_EQ(eval("return window.frameMessages.includes('takeover-loaded');"), "false");
        // The top page itself still reaches the back end.
        EXPECT_EQ(eval("return await window.__BRIMVALE_IPC__.invoke('get_platform', {});"), R"("macos-universal")");
      },
      true, "frames.html?outside=" + site.base() + "/attack.html");
  auto seen_names = commands_seen();
  for (auto& c : seen_names) EXPECT_NE(c, "attack_command");
  EXPECT_NE(std::ranges::find(seen_names, "get_platform"), seen_names.end());
}

TEST_F(WindowTest, TheMainFrameNeverLeavesTheApp) {
  OutsideSite site;
  run({"brimvale-launcher", "--minimized"}, [&] {
    ASSERT_TRUE(wait_page(kPageReady));
    eval("window.stillHere = 'yes'; return 0;");
    // A local file (WebKit itself refuses it to a page that is not local) ...
    eval("location.href = 'file:///etc/passwd'; return 0;");
    // ... then an outside site: its answer arrives, and the main frame does not take it.
    eval("location.href = '" + site.base() + "/away.html'; return 0;");
    ASSERT_TRUE(wait_until([&] { return log_text().find("navigation: refused to leave the app") != std::string::npos; }))
        << log_text();
    EXPECT_EQ(site.away_hits(), 1);
    EXPECT_EQ(eval("return [location.href, window.stillHere];"), R"(["brimvale://app/index.html","yes"])");
    EXPECT_EQ(gt::uri(*desktop, "main"), "brimvale://app/index.html");
  });
}

TEST_F(WindowTest, PageStorageSurvivesARestart) {
  run({"brimvale-launcher", "--minimized"}, [&] {
    ASSERT_TRUE(wait_page(kPageReady));
    eval("localStorage.setItem('brimvale_locale_override', 'de'); return 0;");
  });
  run({"brimvale-launcher", "--minimized"}, [&] {
    ASSERT_TRUE(wait_page(kPageReady));
    EXPECT_EQ(eval("return localStorage.getItem('brimvale_locale_override');"), R"("de")");
  });
}

TEST_F(WindowTest, AssetLookupFallsBackToThePageDocument) {
  run({"brimvale-launcher", "--minimized"}, [&] {
    ASSERT_TRUE(wait_page(kPageReady));
    auto fetch = [&](std::string path) {
      return eval("const r = await fetch('" + path + "'); const t = await r.text(); return [r.status, "
                  "r.headers.get('content-type'), t.includes('Shell test page') ? 'index' : t.includes('nested') ? "
                  "'nested' : t.slice(0, 20)];");
    };
    EXPECT_EQ(fetch("/style.css"), R"([200,"text/css","body { background: r"])");
    EXPECT_EQ(fetch("/app.js"), R"([200,"text/javascript","// The shell's test "])");
    EXPECT_EQ(fetch("/"), R"([200,"text/html","index"])");
    EXPECT_EQ(fetch("/news/42"), R"([200,"text/html","index"])");
    EXPECT_EQ(fetch("/nested"), R"([200,"text/html","nested"])");
    EXPECT_EQ(fetch("/st%79le.css"), R"([200,"text/css","body { background: r"])");
  });
}

}  // namespace
}  // namespace brimvale::testing
