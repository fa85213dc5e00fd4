#!/usr/bin/env python3
"""What `make run` brings to the stand-in: the demo's data, the commands it prints, and the newer
launcher it can offer. Shared by scripts/demo-session, scripts/demo-offer-update and the test that
keeps the demo working.

    demo_data.py seed STATE_FILE
        Merges demo/*.json into STATE_FILE (made when missing): what the file already holds stays
        (the stand-in keeps its state there, chat and alerts included), and keys it lacks (also
        inside objects, such as a new demo account) are added. A launcher offered in an earlier
        run is no longer on offer: each run starts from the build's own version.
    demo_data.py commands BASE
        The commands `make run` prints for the stand-in at BASE, one per line after its caption.
    demo_data.py offer BASE VERSION PACKAGE
        Offers the running stand-in's players launcher VERSION: the file PACKAGE, which the stand-in
        signs with the test key of config/ when the launcher asks (see endpoints/launcher_releases.py).
        Its download is paced to take about UPDATE_SECONDS, so the update screen and its progress
        are seen (from this machine it would be over within the same second).
"""
import json
import platform
import sys
import urllib.request
from datetime import datetime, timedelta, timezone
from pathlib import Path

DEMO = Path(__file__).resolve().parent / "demo"

# The demo's players, as demo/accounts.json and demo/chat.json have them.
PLAYER_ID = 1001
KAI_ID = 1002

# What a launcher offer adds to the state: the next run drops it again.
OFFER_KEYS = ("launcher_release", "launcher_packages")
OFFERED_PACKAGE = "demo-next"
# The offered package's download: so many seconds in all, in so many even pieces.
UPDATE_SECONDS = 5
UPDATE_PIECES = 50

ALERT = {"title": "Duel", "body": "Kai challenges you", "category": "duel_request"}
MESSAGE = {"sender_id": KAI_ID, "recipient_id": PLAYER_ID, "text": "Torches are lit. Catacombs in five?"}

# Loopback traffic must never go through a proxy that the environment names.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def seed_state(now=None):
    """The demo's whole state, from demo/*.json in name order, its conversation moved to the
    present: the newest message two minutes old, the others as far before it as the files say."""
    state = {}
    for part in sorted(DEMO.glob("*.json")):
        merge_missing(state, json.loads(part.read_text()))
    stamps = [(m, "created_at") for m in state.get("chat_messages", [])]
    stamps += [(f, "last_seen") for friends in state.get("chat_friends", {}).values() for f in friends
               if f.get("last_seen")]
    if stamps:
        newest = max(_time(m["created_at"]) for m in state["chat_messages"])
        shift = (now or datetime.now(timezone.utc)) - timedelta(minutes=2) - newest
        for record, key in stamps:
            record[key] = (_time(record[key]) + shift).strftime("%Y-%m-%dT%H:%M:%SZ")
    return state


def _time(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc)


def merge_missing(state, seed):
    for key, value in seed.items():
        if key not in state:
            state[key] = value
        elif isinstance(state[key], dict) and isinstance(value, dict):
            merge_missing(state[key], value)
    return state


def seed(state_file):
    path = Path(state_file)
    state = json.loads(path.read_text()) if path.is_file() else {}
    for key in OFFER_KEYS:
        state.pop(key, None)
    merge_missing(state, seed_state())
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_name(path.name + ".part")
    partial.write_text(json.dumps(state, indent=2) + "\n")
    partial.replace(path)


def _compact(value):
    return json.dumps(value, separators=(",", ":"))


def commands(base):
    """(caption, command) for each thing a newcomer can do to the running demo from a terminal."""
    return [
        ("a new alert for the player", f"curl -X POST {base}/api/push/publish -d '{_compact(ALERT)}'"),
        ("a chat message from Kai", f"curl -X POST {base}/_fake/chat/messages -d '{_compact(MESSAGE)}'"),
        ("a newer launcher, signed with the test key", f"bash scripts/demo-offer-update {base}"),
    ]


def platform_key():
    """The launcher's name for this machine in a release description."""
    return f"linux-{platform.machine()}"


def release(version, package_name):
    return {"version": version, "notes": "The demo's newer launcher: the same program, one version up.",
            "pub_date": datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "platforms": {platform_key(): {"package": package_name}}}


def package_pace(size, seconds):
    """The stand-in's slow fault that sends a package of `size` bytes in UPDATE_PIECES pieces, one
    every seconds / UPDATE_PIECES: its last piece goes out (UPDATE_PIECES - 1) pauses after the first."""
    return {"path": f"/launcher-packages/{OFFERED_PACKAGE}", "method": "GET", "kind": "slow",
            "chunk_bytes": max(1, -(-size // UPDATE_PIECES)), "chunk_ms": round(seconds * 1000 / UPDATE_PIECES)}


def _post(base, path, value):
    request = urllib.request.Request(f"{base}{path}", data=json.dumps(value).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with _opener.open(request, timeout=30) as reply:
        reply.read()


def offer(base, version, package, seconds=UPDATE_SECONDS):
    path = Path(package).resolve()
    _post(base, "/_fake/faults", package_pace(path.stat().st_size, seconds))
    _post(base, "/_fake/state", {"launcher_release": release(version, OFFERED_PACKAGE),
                                 "launcher_packages": {OFFERED_PACKAGE: str(path)}})


def main(argv):
    if len(argv) == 2 and argv[0] == "seed":
        seed(argv[1])
    elif len(argv) == 2 and argv[0] == "commands":
        for caption, command in commands(argv[1]):
            print(f"{caption}:\n  {command}")
    elif len(argv) == 4 and argv[0] == "offer":
        try:
            offer(*argv[1:])
        except OSError as error:
            sys.exit(f"the stand-in at {argv[1]} did not take the offer ({error}): is make run still running?")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
