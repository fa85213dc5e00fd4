"""GET /health: liveness of the fake services themselves."""

from endpoints import route


@route("GET", "/health")
def health(call):
    return {"ok": True}
