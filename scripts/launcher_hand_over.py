#!/usr/bin/env python3
"""Shows the window of the launcher that runs for this user, as a second start of the launcher
does, but without ever becoming the launcher itself: it hands its arguments over through the
running launcher's socket (in the user's runtime folder, where the launcher's single-instance guard
keeps it) and ends. A second `make run` uses it while a demo runs, so that nothing of that demo
changes and no second launcher can come up, also while the running demo's launcher is still on
its way.

    launcher_hand_over.py IDENTIFIER PROGRAM [arguments...]

Exit status 0 when the running launcher took the hand-over, and when no launcher listens (yet): it
says which; 1 when one listens but does not take it.
"""
import json
import os
import socket
import stat
import sys

TIMEOUT = 5  # seconds for each step of the exchange, as a second start of the launcher waits


def private_dir_of_mine(path):
    try:
        st = os.lstat(path)
    except OSError:
        return False
    return stat.S_ISDIR(st.st_mode) and st.st_uid == os.getuid() and st.st_mode & 0o077 == 0


def runtime_dir(name):
    """Where the launcher keeps its socket: $XDG_RUNTIME_DIR when it is a private folder of this
    user, else its own private folder in the temporary folder (the launcher's own choice)."""
    xdg = os.environ.get("XDG_RUNTIME_DIR", "")
    if xdg and private_dir_of_mine(xdg):
        return xdg
    temp = next((os.environ[v] for v in ("TMPDIR", "TMP", "TEMP", "TEMPDIR") if os.environ.get(v)), "/tmp")
    folder = os.path.join(temp, f"{name}-{os.getuid()}")
    return folder if private_dir_of_mine(folder) else None


def hand_over(identifier, args):
    """True once the running launcher took the hand-over; None when no launcher listens."""
    folder = runtime_dir(identifier)
    if folder is None:
        return None
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(TIMEOUT)
        try:
            s.connect(os.path.join(folder, identifier + ".sock"))
        except (FileNotFoundError, ConnectionRefusedError):  # none, or one that has ended
            return None
        s.sendall(json.dumps({"args": args, "cwd": os.getcwd()}).encode())
        s.shutdown(socket.SHUT_WR)
        answer = b""
        while len(answer) <= 64:
            piece = s.recv(64)
            if not piece:
                break
            answer += piece
    return answer == b"ok\n"


def main():
    if len(sys.argv) < 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        taken = hand_over(sys.argv[1], sys.argv[2:])
    except OSError as error:
        taken = False
        print(f"the running launcher did not answer: {error}", file=sys.stderr)
    if taken is None:
        print("its launcher does not listen yet: the demo is starting (its window shows once it is up) or ending")
        return 0
    if not taken:
        print("the running launcher did not take the hand-over", file=sys.stderr)
        return 1
    print("handed over to the running demo: its window shows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
