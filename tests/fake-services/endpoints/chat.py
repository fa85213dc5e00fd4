"""Friend chat on the chat service: send, history, conversations, friends, read markers and the
long-poll receive.

The player is the one whose bearer token the request carries: a token that a scripted sign-in
reply hands out ("accounts", see accounts.py) or a key of "profiles"; the player's branch is that
reply's "branch" ("prod" when it has none). Another token gets a 401 with a rejection object.

State:
  "chat_messages":  every message, oldest first (ChatMessage objects; a new one gets the highest id + 1)
  "chat_friends":   {player id as text: [FriendSummary objects]}, sent with unread counts filled in
  "chat_banned":    [player ids] reported as chat_banned
  "chat_read":      {"<branch>:<player>:<peer>": last read message id}
  "chat_hold_ms":   how long a receive with nothing to deliver is held (default 20000)
  "chat_resend":    "alternate" or "grow": a careless service that answers every receive at once with
                    all the player's incoming messages (the first 100), whatever the cursor, and
                    moves the cursor anyway: back and forth between the newest id and one past it,
                    or one past the cursor it was sent

A receive answers at once with the player's incoming messages after its cursor (at most 100), or
holds the request until one arrives or the hold time ends, then answers an empty batch. Messages
arrive by a send of another player, or through the control interface:

  POST /_fake/chat/messages  {"sender_id", "recipient_id", "text", "branch" ("prod"), "client_id"}
      appends a message (as if the sender had sent it) and answers it.
"""

import time
from datetime import datetime, timezone

from endpoints import route
from service import BadInput, json_reply

DEFAULT_HOLD_MS = 20_000
BATCH = 100
HISTORY_PAGE = 50


def _rejection(status, code, message):
    return json_reply({"detail": {"code": code, "message": message}}, status)


def _player(call):
    """(player id, branch) of the bearer token, or None."""
    authorization = call.header("Authorization", "")
    if not authorization.startswith("Bearer "):
        return None
    token = authorization[len("Bearer "):]
    state = call.state
    for account in state.get("accounts", {}).values():
        reply = account.get("reply", {})
        if reply.get("token") == token:
            return reply.get("player_id"), reply.get("branch") or "prod"
    profile = state.get("profiles", {}).get(token)
    if profile:
        return profile.get("player_id"), profile.get("branch") or "prod"
    return None


def _integer(value, name):
    if not isinstance(value, int) or isinstance(value, bool):
        raise BadInput(f"{name} must be an integer")
    return value


def _query_integer(call, name, required=True):
    text = call.params.get(name)
    if text is None:
        if required:
            raise BadInput(f"query {name} is missing")
        return None
    try:
        return int(text)
    except ValueError:
        raise BadInput(f"query {name} is not an integer") from None


def _now():
    return datetime.now(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


def _append(state, branch, sender, recipient, text, client_id):
    """Adds a message under the state lock; answers it and whether it was there already."""
    messages = state.setdefault("chat_messages", [])
    for m in messages:
        if m["sender_id"] == sender and m["client_id"] == client_id and m["branch"] == branch:
            return dict(m), True
    message = {"message_id": max((m["message_id"] for m in messages), default=0) + 1, "client_id": client_id,
               "branch": branch, "sender_id": sender, "recipient_id": recipient, "text": text,
               "created_at": _now()}
    messages.append(message)
    return dict(message), False


def _between(state, branch, me, peer):
    pair = {(me, peer), (peer, me)}
    return [m for m in state.get("chat_messages", [])
            if m["branch"] == branch and (m["sender_id"], m["recipient_id"]) in pair]


def _unread(state, branch, me, peer):
    last_read = state.get("chat_read", {}).get(f"{branch}:{me}:{peer}", 0)
    return sum(1 for m in _between(state, branch, me, peer) if m["sender_id"] == peer and m["message_id"] > last_read)


def _authorized(handler):
    def guarded(call):
        who = _player(call)
        if who is None:
            return _rejection(401, "unauthorized", "sign in again")
        return handler(call, *who)
    guarded.__name__ = handler.__name__
    return guarded


@route("POST", "/api/chat/send")
@_authorized
def send(call, me, branch):
    body = call.json()
    if not isinstance(body, dict) or not isinstance(body.get("client_id"), str) or not isinstance(body.get("text"), str):
        raise BadInput("the send body is {client_id, recipient_id, text}")
    recipient = _integer(body.get("recipient_id"), "recipient_id")
    message, duplicate = call.update_state(
        lambda state: _append(state, branch, me, recipient, body["text"], body["client_id"]))
    return {"client_id": message["client_id"], "message_id": message["message_id"], "branch": branch,
            "sender_id": me, "recipient_id": recipient, "created_at": message["created_at"], "duplicate": duplicate}


@route("GET", "/api/chat/history")
@_authorized
def history(call, me, branch):
    peer = _query_integer(call, "peer_id")
    before = _query_integer(call, "before", required=False)
    older = [m for m in _between(call.state, branch, me, peer) if before is None or m["message_id"] < before]
    page = older[-HISTORY_PAGE:]
    has_more = len(older) > len(page)
    return {"branch": branch, "peer_id": peer, "messages": page,
            "next_cursor": page[0]["message_id"] if has_more else None, "has_more": has_more}


@route("GET", "/api/chat/conversations")
@_authorized
def conversations(call, me, branch):
    state = call.state
    last = {}
    for m in state.get("chat_messages", []):
        if m["branch"] == branch and me in (m["sender_id"], m["recipient_id"]):
            last[m["recipient_id"] if m["sender_id"] == me else m["sender_id"]] = m
    ordered = sorted(last.items(), key=lambda item: -item[1]["message_id"])
    return {"branch": branch, "conversations": [
        {"branch": branch, "peer_id": peer, "last_message": m, "unread_count": _unread(state, branch, me, peer)}
        for peer, m in ordered]}


@route("GET", "/api/chat/social")
@_authorized
def social(call, me, branch):
    state = call.state
    friends = [{**f, "unread_count": _unread(state, branch, me, f.get("player_id"))}
               for f in state.get("chat_friends", {}).get(str(me), [])]
    return {"branch": branch, "player_id": me, "friends": friends, "chat_banned": me in state.get("chat_banned", [])}


@route("POST", "/api/chat/ack")
@_authorized
def ack(call, me, branch):
    body = call.json()
    if not isinstance(body, dict):
        raise BadInput("the ack body is {peer_id, up_to_message_id}")
    peer = _integer(body.get("peer_id"), "peer_id")
    up_to = _integer(body.get("up_to_message_id"), "up_to_message_id")
    key = f"{branch}:{me}:{peer}"

    def mark(state):
        read = state.setdefault("chat_read", {})
        read[key] = max(read.get(key, 0), up_to)
        return read[key], _unread(state, branch, me, peer)
    last_read, unread = call.update_state(mark)
    return {"branch": branch, "peer_id": peer, "last_read_message_id": last_read, "unread_count": unread}


@route("GET", "/api/chat/receive")
@_authorized
def receive(call, me, branch):
    cursor = _query_integer(call, "cursor")
    resend = call.state.get("chat_resend")
    if resend in ("alternate", "grow"):
        mine = [dict(m) for m in call.state.get("chat_messages", [])
                if m["branch"] == branch and m["recipient_id"] == me][:BATCH]
        newest = mine[-1]["message_id"] if mine else 0
        moved = cursor + 1 if resend == "grow" else newest + 1 if cursor == newest else newest
        return {"branch": branch, "messages": mine, "cursor": moved}

    def incoming(state):
        return [dict(m) for m in state.get("chat_messages", []) if m["branch"] == branch
                and m["recipient_id"] == me and m["message_id"] > cursor][:BATCH]
    hold_ms = call.state.get("chat_hold_ms", DEFAULT_HOLD_MS)
    batch = call.wait_state(incoming, hold_ms / 1000) or []
    return {"branch": branch, "messages": batch, "cursor": batch[-1]["message_id"] if batch else cursor}


@route("POST", "/_fake/chat/messages")
def post_message(call):
    body = call.json()
    if not isinstance(body, dict) or not isinstance(body.get("text"), str):
        raise BadInput("a message is {sender_id, recipient_id, text[, branch, client_id]}")
    sender = _integer(body.get("sender_id"), "sender_id")
    recipient = _integer(body.get("recipient_id"), "recipient_id")
    branch = body.get("branch", "prod")
    client_id = body.get("client_id") or f"fake-{time.monotonic_ns()}"
    message, _ = call.update_state(lambda state: _append(state, branch, sender, recipient, body["text"], client_id))
    return message
