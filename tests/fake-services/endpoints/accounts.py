"""Player accounts and services: sign-in and profiles (player service), launcher stats and
telemetry (news service), and the game server's version probe.

Replies are scripted through the state:
  "accounts":       {email: {"password": text, "reply": the sign-in reply, sent as it is}}
  "profiles":       {bearer token: the profile reply, sent as it is}; another token gets a 401
  "launcher_stats": {branch name: the stats reply, sent as it is}; another branch gets a 404
  "game_version":   what GET /version names (default "1.0.0")
Telemetry answers 204. Faults script everything else (statuses, broken bodies, silence).
"""

from endpoints import route
from service import BadInput, Reply, json_reply


@route("POST", "/api/player/login")
def sign_in(call):
    body = call.json()
    if not isinstance(body, dict):
        raise BadInput("the sign-in body is a JSON object")
    account = call.state.get("accounts", {}).get(body.get("email"))
    if not account or account.get("password") != body.get("password"):
        return json_reply({"error": "invalid credentials"}, 401)
    return account["reply"]


@route("GET", "/api/launcher-profile")
def profile(call):
    authorization = call.header("Authorization", "")
    token = authorization[len("Bearer "):] if authorization.startswith("Bearer ") else None
    reply = call.state.get("profiles", {}).get(token) if token else None
    if reply is None:
        return json_reply({"error": "unauthorized"}, 401)
    return reply


@route("GET", "/api/launcher-stats")
def launcher_stats(call):
    reply = call.state.get("launcher_stats", {}).get(call.params.get("branch"))
    if reply is None:
        return json_reply({"error": "no stats for this branch"}, 404)
    return reply


@route("GET", "/version")
def game_version(call):
    return {"version": call.state.get("game_version", "1.0.0")}


@route("POST", "/api/launcher-telemetry")
def telemetry(call):
    call.json()  # a body that is no JSON is a 400, as the service does
    return Reply(204)
