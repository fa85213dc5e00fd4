"""The game's release manifest and archive downloads.

GET /api/launcher/manifest?platform=P&branch=B
    The release of state["releases"][P][B] (a demo release of a small generated game when the
    state has no "releases" key at all); 404 when there is none. A release is a manifest object;
    with "archive": NAME it is completed from that archive: url (on this server), size_bytes and
    sha256, unless given. "platform" and "branch" default to the request's.
    On the test and dev branches the request must carry "Authorization: Bearer <token>" with the
    branch's token (state["branch_tokens"], else the build's test values in config/defaults.cmake):
    401 otherwise; 503 for a branch listed in state["unconfigured_branches"].
    state["manifest_redirect"] = ORIGIN answers 302 to ORIGIN/mirror/api/launcher/manifest?...,
    which this server serves the same way (without redirecting again).

GET /downloads/NAME
    The archive file state["archives"][NAME] (a path), else DATA_DIR/archives/NAME, else the demo
    archive. "Range: bytes=N-" (or N-M) gives 206 with Content-Range, 416 past the end.
    state["archive_behaviour"][NAME] scripts it: {"ignore_range": true} answers 200 in full;
    {"wrong_bytes": K} corrupts one byte of the next K replies; {"unknown_length": true} writes "*"
    as the length in Content-Range. Drops and stalls come from the generic faults.
"""

import hashlib
import io
import os
import re
import tempfile
import threading
import zipfile
from pathlib import Path

from endpoints import route
from service import BadInput, Reply, json_reply

ROOT = Path(__file__).resolve().parents[3]
DEFAULTS = ROOT / "config" / "defaults.cmake"
CHUNK = 256 * 1024
DEMO_NAME = "brimvale-demo-1.0.0.zip"
DEMO_RELEASE = {
    "version": "1.0.0",
    "archive": DEMO_NAME,
    "changelog_html": "<p>The first release of the demo game.</p>",
    "published_at": "2024-05-01T12:00:00Z",
}

_lock = threading.Lock()
_digests = {}  # (path, size, mtime) -> sha256
_demo_path = None


def _config_tokens():
    try:
        text = DEFAULTS.read_text()
    except OSError:
        return {}
    tokens = {}
    for branch in ("test", "dev"):
        match = re.search(rf'BRIMVALE_{branch.upper()}_BRANCH_TOKEN\s+"([0-9a-f]+)"', text)
        if match:
            tokens[branch] = match.group(1)
    return tokens


def _origin(call):
    return "http://" + call.header("Host", "127.0.0.1")


# The demo game: says which servers it would play on, plays for a few seconds (or until it is
# closed), and exits 0.
DEMO_GAME = """#!/bin/sh
echo "Brimvale demo game: playing with $*"
sleep "${BRIMVALE_DEMO_GAME_SECONDS:-8}" &
playing=$!
trap 'kill $playing 2>/dev/null; echo "Brimvale demo game: closed"; exit 0' TERM INT HUP
wait $playing
echo "Brimvale demo game: done"
"""
DEMO_PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleName</key>
  <string>Brimvale</string>
  <key>CFBundleExecutable</key>
  <string>Brimvale</string>
</dict>
</plist>
"""


def _demo_bytes():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        def add(name, data, mode=0o644):
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 0, 0))
            info.external_attr = (0o100000 | mode) << 16
            info.create_system = 3
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
        add("Brimvale.app/Contents/MacOS/Brimvale", DEMO_GAME, 0o755)
        add("Brimvale.app/Contents/Info.plist", DEMO_PLIST)
        add("data/world.dat", bytes(range(256)) * 512)
        add("readme.txt", "Brimvale demo build 1.0.0\n")
    return buffer.getvalue()


def _demo_archive(call):
    """A small playable game, written once per server (again when an older one is on disk)."""
    global _demo_path
    with _lock:
        if _demo_path and _demo_path.exists():
            return _demo_path
        folder = Path(call.data_dir or tempfile.mkdtemp(prefix="brimvale-fake-")) / "archives"
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / DEMO_NAME
        data = _demo_bytes()
        if not path.exists() or path.read_bytes() != data:
            path.write_bytes(data)
        _demo_path = path
        return path


def _archive_path(call, name):
    given = call.state.get("archives", {}).get(name)
    if given:
        return Path(given)
    if call.data_dir and (Path(call.data_dir) / "archives" / name).is_file():
        return Path(call.data_dir) / "archives" / name
    if name == DEMO_NAME:
        return _demo_archive(call)
    return None


def _sha256(path):
    stat = path.stat()
    key = (str(path), stat.st_size, stat.st_mtime_ns)
    with _lock:
        if key in _digests:
            return _digests[key]
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    with _lock:
        _digests[key] = digest.hexdigest()
    return _digests[key]


def _release(call, platform, branch):
    releases = call.state.get("releases")
    if releases is None:
        releases = {"macos-universal": {"prod": DEMO_RELEASE}}
    release = (releases.get(platform) or {}).get(branch)
    if release is None:
        return None
    manifest = {"platform": platform, "branch": branch, **release}
    name = manifest.pop("archive", None)
    if name is not None:
        path = _archive_path(call, name)
        if path is None:
            raise BadInput(f"release names an unknown archive {name}")
        manifest.setdefault("url", f"{_origin(call)}/downloads/{name}")
        manifest.setdefault("size_bytes", path.stat().st_size)
        manifest.setdefault("sha256", _sha256(path))
    return manifest


def _manifest(call, redirect):
    platform = call.params.get("platform", "")
    branch = call.params.get("branch", "")
    target = call.state.get("manifest_redirect")
    if redirect and target:
        return Reply(302, [("Location", f"{target}/mirror{call.path}?{call.query}")])
    if branch in ("test", "dev"):
        if branch in call.state.get("unconfigured_branches", []):
            return json_reply({"error": "branch not configured"}, 503)
        token = call.state.get("branch_tokens", {}).get(branch) or _config_tokens().get(branch)
        if not token or call.header("Authorization") != f"Bearer {token}":
            return json_reply({"error": "invalid branch token"}, 401)
    manifest = _release(call, platform, branch)
    if manifest is None:
        return json_reply({"error": "no release"}, 404)
    return manifest


@route("GET", "/api/launcher/manifest")
def manifest(call):
    return _manifest(call, redirect=True)


@route("GET", "/mirror/api/launcher/manifest")
def mirrored_manifest(call):
    return _manifest(call, redirect=False)


def _take_corruption(call, name):
    def take(state):
        behaviour = state.get("archive_behaviour", {}).get(name, {})
        left = behaviour.get("wrong_bytes", 0)
        if left > 0:
            behaviour["wrong_bytes"] = left - 1
            return True
        return False
    return call.update_state(take)


def _file_chunks(path, start, length, corrupt_at):
    with open(path, "rb") as f:
        f.seek(start)
        position = start
        while length > 0:
            block = f.read(min(CHUNK, length))
            if not block:
                return
            if corrupt_at is not None and position <= corrupt_at < position + len(block):
                i = corrupt_at - position
                block = block[:i] + bytes([block[i] ^ 0xFF]) + block[i + 1:]
            position += len(block)
            length -= len(block)
            yield block


@route("GET", "/downloads/", prefix=True)
def download(call):
    name = call.path[len("/downloads/"):]
    path = _archive_path(call, name) if name and "/" not in name else None
    if path is None or not path.is_file():
        return json_reply({"error": "no such archive"}, 404)
    size = os.path.getsize(path)
    behaviour = call.state.get("archive_behaviour", {}).get(name, {})
    wanted = None if behaviour.get("ignore_range") else call.byte_range(size)
    headers = [("Accept-Ranges", "bytes")]
    if wanted is not None and wanted[0] >= size:
        return Reply(416, headers + [("Content-Range", f"bytes */{size}")], b"")
    start, end = wanted if wanted is not None else (0, size - 1)
    length = max(0, end - start + 1)
    corrupt_at = start + length // 2 if length and _take_corruption(call, name) else None
    status = 200
    if wanted is not None:
        status = 206
        total = "*" if behaviour.get("unknown_length") else str(size)
        headers.append(("Content-Range", f"bytes {start}-{end}/{total}"))
    return Reply(status, headers, _file_chunks(path, start, length, corrupt_at), length=length,
                 content_type="application/zip")
