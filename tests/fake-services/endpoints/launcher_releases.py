"""The launcher's own releases: the self-updater's release endpoint and its package host.

GET /launcher-releases/latest.json
    state["launcher_release"], served as it is, except that a platform entry with "package": NAME
    is completed: "url" (this server's /launcher-packages/NAME) and, unless given, "signature" (the
    base64 of a minisign signature of the package made at request time with the test key in
    config/, trusted comment "brimvale <version> <platform>"). With no such key the running
    launcher's version (manifest/app.json) is offered: nothing newer. state["launcher_release_raw"]
    (a text) is served verbatim instead, for damaged descriptions.

GET /launcher-packages/NAME
    The file state["launcher_packages"][NAME] (a path), else DATA_DIR/launcher-packages/NAME.
    "Range: bytes=N-" (or N-M) gives 206 with Content-Range, 416 with "bytes */SIZE" past the end.
    state["launcher_package_behaviour"][NAME] scripts it: {"unknown_length": true} sends it
    chunked, announcing no length; {"announce": N} claims a length of N bytes and sends none;
    {"chunks": [100, 200, 50], "chunk_ms": 100} sends it in chunks of those sizes (the rest in
    one), pausing between them; {"ignore_range": true} answers 200 in full; {"range_from": K}
    answers a range request with bytes from K on, whatever was asked; {"overlong": N} sends N
    bytes more than a 206's Content-Range announces. {"hold": [B0, B1, ...]} holds the k-th request
    for the package (counted from 0 in state["launcher_package_requests"][NAME]) after Bk bytes
    of its body: k joins state["launcher_package_held"], and the rest follows once k is in
    state["launcher_package_release"]. A link of so many bytes a second, a stall or a drop come
    from the generic faults.
"""
import itertools
import json
import os
import threading
import time
from pathlib import Path

from endpoints import route
from service import BadInput, Reply, json_reply, text_reply

import minisign_tool

ROOT = Path(__file__).resolve().parents[3]
CHUNK = 256 * 1024

_lock = threading.Lock()
_signatures = {}  # (path, size, mtime, comment) -> base64 signature


def _current_version():
    return json.loads((ROOT / "manifest" / "app.json").read_text())["version"]


def _package_path(call, name):
    given = call.state.get("launcher_packages", {}).get(name)
    if given:
        return Path(given)
    if call.data_dir and (Path(call.data_dir) / "launcher-packages" / name).is_file():
        return Path(call.data_dir) / "launcher-packages" / name
    return None


def _signature(path, comment):
    stat = path.stat()
    key = (str(path), stat.st_size, stat.st_mtime_ns, comment)
    with _lock:
        if key in _signatures:
            return _signatures[key]
    signature = minisign_tool.encode(minisign_tool.sign(path, comment))
    with _lock:
        _signatures[key] = signature
    return signature


@route("GET", "/launcher-releases/latest.json")
def latest(call):
    raw = call.state.get("launcher_release_raw")
    if raw is not None:
        return text_reply(raw, content_type="application/json")
    release = call.state.get("launcher_release")
    if release is None:
        return {"version": _current_version(), "notes": "", "platforms": {}}
    release = json.loads(json.dumps(release))
    for platform, entry in (release.get("platforms") or {}).items():
        if not isinstance(entry, dict) or "package" not in entry:
            continue
        name = entry.pop("package")
        path = _package_path(call, name)
        if path is None:
            raise BadInput(f"release names an unknown launcher package {name}")
        entry.setdefault("url", f"http://{call.header('Host', '127.0.0.1')}/launcher-packages/{name}")
        if "signature" not in entry:
            entry["signature"] = _signature(path, minisign_tool.release_comment(release.get("version"), platform))
    return release


def _chunks(path, start, length, sizes, pause_ms):
    with open(path, "rb") as f:
        f.seek(start)
        for size in sizes:
            block = f.read(min(size, length))
            if not block:
                return
            length -= len(block)
            yield block
            time.sleep(pause_ms / 1000)
        while length > 0:
            block = f.read(min(CHUNK, length))
            if not block:
                return
            length -= len(block)
            yield block


def _count_request(name):
    def change(state):
        counts = state.setdefault("launcher_package_requests", {})
        counts[name] = counts.get(name, 0) + 1
        return counts[name] - 1
    return change


def _held(call, chunks, at, k):
    """`chunks`, paused after `at` bytes until the test lets request `k` go on."""
    left = at
    for chunk in chunks:
        if left is not None and left < len(chunk):
            yield chunk[:left]
            call.update_state(lambda state: state.setdefault("launcher_package_held", []).append(k))
            call.wait_state(lambda state: k in state.get("launcher_package_release", []), 300)
            chunk, left = chunk[left:], None
        elif left is not None:
            left -= len(chunk)
        yield chunk


@route("GET", "/launcher-packages/", prefix=True)
def package(call):
    name = call.path[len("/launcher-packages/"):]
    path = _package_path(call, name) if name and "/" not in name else None
    if path is None or not path.is_file():
        return json_reply({"error": "no such package"}, 404)
    behaviour = call.state.get("launcher_package_behaviour", {}).get(name, {})
    if "announce" in behaviour:
        return Reply(200, [], iter(()), length=behaviour["announce"], content_type="application/octet-stream")
    size = os.path.getsize(path)
    wanted = None if behaviour.get("ignore_range") else call.byte_range(size)
    headers = [("Accept-Ranges", "bytes")]
    if wanted is not None and wanted[0] >= size:
        return Reply(416, headers + [("Content-Range", f"bytes */{size}")], b"")
    if wanted is not None and "range_from" in behaviour:
        wanted = (behaviour["range_from"], size - 1)
    start, end = wanted if wanted is not None else (0, size - 1)
    length = end - start + 1
    status = 200
    if wanted is not None:
        status = 206
        headers.append(("Content-Range", f"bytes {start}-{end}/{size}"))
    body = _chunks(path, start, length, behaviour.get("chunks", []), behaviour.get("chunk_ms", 0))
    if status == 206 and behaviour.get("overlong"):
        body = itertools.chain(body, [b"\xee" * behaviour["overlong"]])
        length += behaviour["overlong"]
    if "hold" in behaviour:
        k = call.update_state(_count_request(name))
        if k < len(behaviour["hold"]):
            body = _held(call, body, behaviour["hold"][k], k)
    return Reply(status, headers, body, length=None if behaviour.get("unknown_length") else length,
                 content_type="application/octet-stream")
