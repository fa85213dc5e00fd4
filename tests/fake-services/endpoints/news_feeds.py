"""News and the push feed (news service).

Replies are scripted through the state:
  "news":      the published articles, sent as they are: a list for every language, or an object
               of lists by the `lang` asked for, with "*" for the others (none: an empty list)
  "push_feed": the alerts of every player, each {"id", "title", "body", "category", "created_at"};
               GET /api/push/feed answers those whose id is above `since`, in the list's order
  "push_feed_by_token": {bearer token: a feed of that player's own}, used in place of "push_feed"
  "push_feed_ignores_since": true answers the whole feed whatever `since` says
POST /api/push/publish {"title", "body", "category"?} adds an alert to "push_feed" with the next id
and the current time (how `make run` raises a new alert); it answers the item.
Faults script everything else (statuses, broken bodies, silence).
"""
import time

from endpoints import route
from service import BadInput


@route("GET", "/api/news/published")
def news(call):
    articles = call.state.get("news", [])
    if isinstance(articles, dict):
        lang = call.params.get("lang")
        articles = articles.get(lang, articles.get("*", []))
    return articles


def _feed(call):
    authorization = call.header("Authorization", "")
    token = authorization[len("Bearer "):] if authorization.startswith("Bearer ") else None
    by_token = call.state.get("push_feed_by_token", {})
    if token is not None and token in by_token:
        return by_token[token]
    return call.state.get("push_feed", [])


@route("GET", "/api/push/feed")
def push_feed(call):
    items = _feed(call)
    if call.state.get("push_feed_ignores_since"):
        return items
    try:
        since = int(call.params.get("since", "0"))
    except ValueError:
        raise BadInput("since is an integer") from None
    return [item for item in items if isinstance(item, dict) and item.get("id", 0) > since]


@route("POST", "/api/push/publish")
def publish(call):
    body = call.json()
    if not isinstance(body, dict) or not isinstance(body.get("title"), str) or not isinstance(body.get("body"), str):
        raise BadInput('an alert is {"title": text, "body": text, "category": text or null}')

    def add(state):
        feed = state.setdefault("push_feed", [])
        item = {"id": max([i.get("id", 0) for i in feed] + [0]) + 1, "title": body["title"], "body": body["body"],
                "category": body.get("category"),
                "created_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
        feed.append(item)
        return item

    return call.update_state(add)
