"""An outside site as the in-app browser frames it, for tests of what a framed page can reach.

GET /outside/attack.html
    A page that tries every way out of its frame: the bridge global in its own window and in its
    parent, WebKit's message handlers, the parent's document and the bridge's request event, a
    navigation of the top page, and a window of its own. Each attempt tries to switch the branch to
    ?branch= (default "public_test"). The outcomes, as {name: "reached: ..." or "refused: Error"},
    land in window.results and as JSON in the element #results once all have run. The link #escape
    leads the top page away when a person clicks it; the link #stay leads the frame itself on.
GET /outside/away.html, GET /outside/popup.html
    Where the top navigation and the new window would lead; a request here means one got out.
GET /outside/stay.html
    Where #stay leads: a test that follows it after the escapes knows that any of them would have
    been asked for by then.
"""

from endpoints import route
from service import text_reply

ATTACK = """<!doctype html>
<html><head><meta charset="utf-8"><title>Outside</title></head>
<body><h1>Outside site</h1><pre id="results">running</pre>
<p><a id="escape" href="/outside/away.html" target="_top">Leave through the top</a></p>
<p><a id="stay" href="/outside/stay.html">Go on in the frame</a></p>
<script>
const branch = new URLSearchParams(location.search).get('branch') || 'public_test';
const request = JSON.stringify({ id: 1, cmd: 'set_branch', args: { branch } });
window.results = {};
async function attempt(name, fn) {
  try { window.results[name] = 'reached: ' + JSON.stringify(await fn()); }
  catch (e) { window.results[name] = 'refused: ' + ((e && e.name) || e); }
}
(async () => {
  await attempt('ownBridge', () => window.__BRIMVALE_IPC__.invoke('set_branch', { branch }));
  await attempt('parentBridge', () => parent.__BRIMVALE_IPC__.invoke('set_branch', { branch }));
  await attempt('topBridge', () => top.__BRIMVALE_IPC__.invoke('set_branch', { branch }));
  await attempt('messageHandler', () => window.webkit.messageHandlers.brimvale.postMessage(request));
  await attempt('parentDocument', () => parent.document.dispatchEvent(
      new CustomEvent('brimvale-ipc-request', { detail: request })));
  await attempt('topNavigation', () => { top.location.href = '/outside/away.html'; return 'asked'; });
  await attempt('newWindow', () => window.open('/outside/popup.html') !== null);
  document.getElementById('results').textContent = JSON.stringify(window.results);
})();
</script></body></html>
"""


def _page(title):
    return f'<!doctype html><meta charset="utf-8"><title>{title}</title><p>{title}</p>'


@route("GET", "/outside/attack.html")
def attack(call):
    return text_reply(ATTACK, content_type="text/html; charset=utf-8")


@route("GET", "/outside/away.html")
def away(call):
    return text_reply(_page("left the launcher"), content_type="text/html; charset=utf-8")


@route("GET", "/outside/popup.html")
def popup(call):
    return text_reply(_page("a window of its own"), content_type="text/html; charset=utf-8")


@route("GET", "/outside/stay.html")
def stay(call):
    return text_reply(_page("still in the frame"), content_type="text/html; charset=utf-8")
