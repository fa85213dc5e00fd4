"""What `make run` brings still works, through the headless host against the fake services seeded
with the demo's data (tests/fake-services/demo): every account the README names signs in and the
fourth one meets the three-account limit; the player has a friend in game, one who is not and unread
messages; the README's developer password unlocks developer mode; the commands `make run` prints are
the README's and do what it says; the articles' wiki links lead in-app; the launcher release the
demo offers arrives paced, is verified and restarted into; what the stand-in holds is there again at
the next run, without the last run's offer; Ctrl+C ends the demo's keychain quietly; and a run that
finds a demo running, or starting beside it, leaves that demo as it is."""
import json
import os
import re
import select
import shutil
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

from accounts_support import DEV_PASSWORD, ROOT, START_TIMEOUT, AccountsCase, FakeServices, PrivateKeyring
from ipc import IPC_BINARY, IpcHost

import demo_data  # tests/fake-services, on the path through accounts_support

README = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
SEED = demo_data.seed_state()
ACCOUNTS = SEED["accounts"]
NEXT_BINARY = os.path.join(os.path.dirname(IPC_BINARY), "test-bin", "brimvale-ipc-next")
# The test's own pace of the offered package, short; the demo's is demo_data.UPDATE_SECONDS.
PACE_SECONDS = 1.0


def in_readme(text):
    return text in README, f"README.md does not say {text}"


def page_host(name):
    """A host name of the page's link rules as the page is built by default."""
    text = open(os.path.join(ROOT, "web", "src", "links", "linkSettings.ts"), encoding="utf-8").read()
    return re.search(rf"export const {name}: string = env\.\w+ \|\| '([^']+)';", text).group(1)


def services_at(base):
    """The environment that points every service the launcher calls, its releases too, at `base`."""
    return {"BRIMVALE_LAUNCHER_API_BASE": base, "BRIMVALE_NEWS_API_BASE": base, "BRIMVALE_CHAT_API_BASE": base,
            "BRIMVALE_RELEASE_HOST": base}


def run_printed(command):
    subprocess.run(["bash", "-c", command + " --silent --fail --noproxy '*'"], check=True, stdout=subprocess.DEVNULL,
                   timeout=30)


def version_of(binary):
    with tempfile.TemporaryDirectory(prefix="brimvale-version-") as home:
        out = subprocess.run([binary], input='{"id":1,"cmd":"plugin:app|version"}\n', capture_output=True,
                             text=True, env={"HOME": home}, check=True).stdout
    return json.loads(out)["value"]


class Demo(AccountsCase):
    @classmethod
    def setUpClass(cls):
        # As scripts/run-demo starts it: the state file made by the demo's seed in the data folder.
        cls.data = tempfile.mkdtemp(prefix="brimvale-demo-")
        demo_data.seed(os.path.join(cls.data, "state.json"))
        cls.fake = FakeServices(data_dir=cls.data, start_timeout=START_TIMEOUT).start()

    @classmethod
    def tearDownClass(cls):
        cls.fake.stop()
        shutil.rmtree(cls.data, ignore_errors=True)

    def sign_in(self, h, email):
        return h.ok("player_login", {"email": email, "password": ACCOUNTS[email]["password"]})

    def test_every_account_the_readme_names_signs_in_and_a_fourth_replaces_the_earliest_expiry(self):
        self.assertEqual(len(ACCOUNTS), 4, "three to fill the saved accounts, one more to meet the limit")
        for email, account in ACCOUNTS.items():
            self.assertTrue(*in_readme(f"`{email}`"))
            self.assertTrue(*in_readme(f"`{account['password']}`"))
        by_expiry = sorted(ACCOUNTS, key=lambda e: ACCOUNTS[e]["reply"]["expires_at"], reverse=True)
        self.assertEqual(by_expiry[0], "player@brimvale.test", "the demo player is never the one replaced")
        with self.host() as h:
            for email in by_expiry:
                session = self.sign_in(h, email)
                self.assertEqual(session["player_id"], ACCOUNTS[email]["reply"]["player_id"])
                self.assertEqual(session["nickname"], ACCOUNTS[email]["reply"]["nickname"])
            saved = [a["player_id"] for a in h.ok("list_player_accounts")]
            ids = [ACCOUNTS[e]["reply"]["player_id"] for e in by_expiry]
            self.assertEqual(sorted(saved), sorted([ids[0], ids[1], ids[3]]), "the third one's session ends first")

    def test_the_player_has_a_friend_in_game_one_who_is_not_and_unread_messages(self):
        with self.host() as h:
            me = self.sign_in(h, "player@brimvale.test")["player_id"]
            social = h.ok("chat_social")
            self.assertEqual(social["player_id"], me)
            self.assertEqual(sorted((f["nickname"], f["online"]) for f in social["friends"]),
                             [("Kai", True), ("Rowan", False)])
            conversations = h.ok("chat_conversations")["conversations"]
            unread = {c["peer_id"]: c["unread_count"] for c in conversations}
            self.assertEqual(unread, {demo_data.KAI_ID: 2, 1003: 0})
            self.assertEqual(conversations[0]["peer_id"], demo_data.KAI_ID, "the newest conversation first")
            history = h.ok("chat_history", {"peerId": demo_data.KAI_ID})["messages"]
            self.assertEqual([m["sender_id"] for m in history], [me, demo_data.KAI_ID, demo_data.KAI_ID])
            # Kai, signed in on the same launcher, sees the conversation from the other side, all read.
            kai = self.sign_in(h, "kai@brimvale.test")["player_id"]
            self.assertIn(me, [f["player_id"] for f in h.ok("chat_social")["friends"]])
            self.assertEqual([(c["peer_id"], c["unread_count"]) for c in h.ok("chat_conversations")["conversations"]],
                             [(me, 0)])
            self.assertEqual(kai, demo_data.KAI_ID)

    def test_the_readmes_developer_password_unlocks_the_developer_branches(self):
        self.assertTrue(*in_readme(f"`{DEV_PASSWORD}`"))
        with self.host() as h:
            self.assertTrue(h.ok("unlock_dev_mode", {"password": DEV_PASSWORD}))
            for branch in ("test", "dev"):
                h.ok("set_branch", {"branch": branch})
                self.assertEqual(h.ok("check_server_status")["branch"], branch)
                self.assertEqual(self.sign_in(h, "player@brimvale.test")["branch"], branch)

    def test_the_printed_commands_are_the_readmes_and_do_what_it_says(self):
        base = self.fake.base_url
        printed = demo_data.commands(base)
        for _, command in printed:
            self.assertTrue(*in_readme(command.replace(base, "http://127.0.0.1:PORT")))
        with self.host() as h:
            self.sign_in(h, "player@brimvale.test")
            bodies = lambda: [i["body"] for i in h.ok("refresh_push_feed", {"lang": "en"})]  # noqa: E731
            self.assertNotIn(demo_data.ALERT["body"], bodies())
            for _, command in printed:
                if command.startswith("curl "):
                    run_printed(command)
            self.assertIn(demo_data.ALERT["body"], bodies())
            history = h.ok("chat_history", {"peerId": demo_data.KAI_ID})["messages"]
            self.assertEqual(history[-1]["text"], demo_data.MESSAGE["text"])

    def test_the_articles_wiki_links_are_on_the_hosts_the_page_shows_in_app(self):
        with self.host() as h:
            articles = h.ok("fetch_news", {"lang": "en"})
        links = [link for a in articles for link in re.findall(r'href="([^"]+)"', a["content_html"])]
        wiki = [link for link in links if "/wiki" in link or "wiki." in link]
        self.assertTrue(wiki)
        for link in wiki:
            scheme, _, host = link.partition("://")
            host = host.split("/")[0]
            self.assertEqual(scheme, "https", link)
            self.assertTrue(host == page_host("wikiHost") or (host == page_host("apiHost") and
                                                             link.startswith(f"https://{host}/wiki")), link)

    def test_the_offered_launcher_arrives_paced_and_is_verified_installed_and_restarted_into(self):
        # As scripts/demo-offer-update offers it (at the test's own short pace), with the headless
        # host standing in for the window.
        next_version = version_of(NEXT_BINARY)
        app = tempfile.mkdtemp(prefix="app-", dir=self.home)
        installed = shutil.copy2(IPC_BINARY, os.path.join(app, "brimvale-ipc"))
        demo_data.offer(self.fake.base_url, next_version, NEXT_BINARY, seconds=PACE_SECONDS)
        host = IpcHost(binary=installed, home=self.home, env={"BRIMVALE_RELEASE_HOST": self.fake.base_url,
                                                             "BRIMVALE_NEWS_API_BASE": self.fake.base_url})
        self.hosts.append(host)
        self.assertEqual(host.ok("check_launcher_update")["version"], next_version)
        host.send("apply_launcher_update")
        size = os.path.getsize(NEXT_BINARY)
        reports = []
        while not reports or reports[-1] < size:
            progress = host.next_event("launcher-update-progress", timeout=60)["payload"]
            self.assertEqual(progress["total_bytes"], size)
            reports.append(progress["bytes_downloaded"])
        complete = time.time()
        # The stand-in sends the last piece so many pauses after its answer began: the update
        # screen has that long to show its progress.
        answered = self.fake.requests("/launcher-packages/")[0]["answered"]
        paced = PACE_SECONDS * (demo_data.UPDATE_PIECES - 1) / demo_data.UPDATE_PIECES
        self.assertGreaterEqual(complete - answered, paced,
                                f"the package arrived {complete - answered:.3f} s after the answer began, in {len(reports)} reports")
        host.wait_log(f"ipc: headless host version={next_version}", timeout=120)
        self.assertEqual(host.ok("plugin:app|version"), next_version)
        self.assertIsNone(host.ok("check_launcher_update"))

    def test_the_next_run_finds_the_chat_read_marks_and_alerts_of_the_last_without_its_offer(self):
        # Two runs of the demo one after the other: the stand-in keeps its state in the demo's data
        # folder, and the next run seeds that folder again before starting a new stand-in on it.
        data = tempfile.mkdtemp(prefix="brimvale-demo-runs-")
        self.addCleanup(shutil.rmtree, data, True)
        state_file = os.path.join(data, "state.json")
        demo_data.seed(state_file)
        first = FakeServices(data_dir=data, keep_state=True, start_timeout=START_TIMEOUT).start()
        try:
            for _, command in demo_data.commands(first.base_url):
                if command.startswith("curl "):
                    run_printed(command)
            h = self.host(**services_at(first.base_url))
            self.sign_in(h, "player@brimvale.test")
            newest = h.ok("chat_history", {"peerId": demo_data.KAI_ID})["messages"][-1]
            h.ok("chat_ack", {"peerId": demo_data.KAI_ID, "upToMessageId": newest["message_id"]})
            h.ok("chat_send", {"recipientId": demo_data.KAI_ID, "text": "On my way", "clientId": "demo-reply"})
            demo_data.offer(first.base_url, version_of(NEXT_BINARY), NEXT_BINARY, seconds=0)
            self.assertIsNotNone(h.ok("check_launcher_update"))
            h.close()
        finally:
            first.stop()

        demo_data.seed(state_file)
        second = FakeServices(data_dir=data, keep_state=True, start_timeout=START_TIMEOUT).start()
        self.addCleanup(second.stop)
        h = self.host(**services_at(second.base_url))  # the same home: the saved session goes on
        history = h.ok("chat_history", {"peerId": demo_data.KAI_ID})["messages"]
        self.assertEqual([m["text"] for m in history[-2:]], [demo_data.MESSAGE["text"], "On my way"])
        unread = {c["peer_id"]: c["unread_count"] for c in h.ok("chat_conversations")["conversations"]}
        self.assertEqual(unread[demo_data.KAI_ID], 0)
        self.assertIn(demo_data.ALERT["body"], [i["body"] for i in h.ok("refresh_push_feed", {"lang": "en"})])
        self.assertIsNone(h.ok("check_launcher_update"), "a run starts with nothing newer on offer")


BUILD = os.path.dirname(IPC_BINARY)
DEMO_SESSION = os.path.join(ROOT, "scripts", "demo-session")
IDENTIFIER = os.environ.get("BRIMVALE_IDENTIFIER", "com.brimvale.launcherapp")
# Backstops, far above what a machine busy with the whole suite needs: a desktop's, a stand-in's or
# a window's start (Xvfb, a keyring, copies of the binaries, GTK and WebKit), and the end of every
# process of a run once it was told to end.
START = 180
END = 60


def processes(wanted):
    """(pid, command line) of the live processes (not those that ended and wait to be reaped) for
    which wanted(pid, process group) holds, read from /proc."""
    found = []
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open(f"/proc/{entry.name}/stat", "rb") as f:
                stat = f.read()
            with open(f"/proc/{entry.name}/cmdline", "rb") as f:
                args = f.read().rstrip(b"\0").replace(b"\0", b" ").decode(errors="replace")
        except OSError:  # ended meanwhile
            continue
        state, _, group = stat[stat.rindex(b")") + 2:].split()[:3]
        if state != b"Z" and wanted(int(entry.name), int(group)):
            found.append((int(entry.name), args))
    return found


def group_of(pid):
    try:
        return os.getpgid(pid)
    except ProcessLookupError:
        return None


# Starts that many runs of a command one just after the other, as terminals' `make run` once their
# builds were done (each the leader of a group of its own, Ctrl+C acting as it does in a terminal),
# and says how each ended as it ends.
RUNS_SIDE_BY_SIDE = """
import os, signal, sys
runs, command = int(sys.argv[1]), ["setsid", "--wait", "bash", *sys.argv[2:]]
for _ in range(runs):
    os.posix_spawnp(command[0], command, os.environ, setsigdef=(signal.SIGINT, signal.SIGPIPE, signal.SIGXFSZ))
for _ in range(runs):
    print("a run ended with", os.waitstatus_to_exitcode(os.wait()[1]), flush=True)
"""


def stand_ins(demo):
    """(pid, command line) of the stand-ins that serve the demo folder."""
    return [(pid, args) for pid, args in processes(lambda pid, group: True)
            if "fake_services.py" in args and f"{demo}/services" in args]


class Session:
    """Runs of scripts/demo-session as `make run` starts it once the build is done, each in a process
    group of its own as a terminal's job, side by side on one desktop of their own (display, session
    bus, keyring); what they print is collected line by line, and "a run ended with STATUS" as each
    ends. The demo is the run whose stand-in serves the demo folder."""

    def __init__(self, build, demo, env, runs=1):
        self.proc = subprocess.Popen([os.path.join(ROOT, "scripts", "private-desktop"), sys.executable, "-c",
                                      RUNS_SIDE_BY_SIDE, str(runs), DEMO_SESSION, build, demo],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env=env, start_new_session=True, preexec_fn=_as_a_terminal_starts_it)
        self.demo = demo
        self.lines = []
        self._printed = threading.Condition()  # each line, and the end of the output
        self._output_ended = False
        self.job = None  # the demo's process group
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        try:
            self.base = self.wait_line("fake services at ")[len("fake services at "):]
            # The group of the run whose stand-in it is (the stand-in tells the address once it listens).
            serving = stand_ins(demo)
            if len(serving) != 1:
                raise AssertionError(f"one stand-in serves the demo, not {serving}")
            self.job = group_of(serving[0][0])
        except BaseException:
            self.stop()
            raise

    def _read(self):
        try:
            for line in self.proc.stdout:
                with self._printed:
                    self.lines.append(line.rstrip("\n"))
                    self._printed.notify_all()
        finally:
            with self._printed:
                self._output_ended = True
                self._printed.notify_all()

    def wait_line(self, start, timeout=START):
        """The first line printed that starts so, waited for as the lines come, until the output ends."""
        return self.wait_lines(start, 1, timeout)[0]

    def wait_lines(self, start, count, timeout=START):
        """The first `count` lines printed that start so, waited for as the lines come, until the output ends."""
        deadline = time.monotonic() + timeout
        with self._printed:
            while True:
                found = [line for line in self.lines if line.startswith(start)][:count]
                left = deadline - time.monotonic()
                if len(found) == count or self._output_ended or left <= 0:
                    break
                self._printed.wait(left)
        if len(found) < count:
            raise AssertionError(f"the demo printed {len(found)} of {count} lines starting {start!r}; it printed {self.lines}")
        return found

    def end(self, signal_number):
        """Sends the signal to every process of the demo, as a terminal's Ctrl+C does, and waits until
        the run is over and none of them is left (the stand-in and the launcher go with it): each
        process found in the demo's group just before is waited for by its own descriptor, and the
        group is looked at once more at the end for any that came later."""
        waits = []
        for pid, args in self.running_processes():
            try:
                waits.append((os.pidfd_open(pid), args))
            except ProcessLookupError:
                continue
            if group_of(pid) != self.job:  # its id was another process's by the time it was opened
                os.close(waits.pop()[0])
        try:
            os.killpg(self.job, signal_number)
            self.proc.wait(END)
            deadline = time.monotonic() + END
            pending = dict(waits)
            while pending:
                left = deadline - time.monotonic()
                ended = select.select(list(pending), [], [], max(0.0, left))[0]
                if not ended and left <= 0:
                    raise AssertionError(f"processes of the demo outlived it: {sorted(pending.values())}")
                for fd in ended:
                    del pending[fd]
        finally:
            for fd, _ in waits:
                os.close(fd)
        if self.running():
            raise AssertionError(f"processes of the demo outlived it: {self.running()}")
        self._reader.join(END)

    def running_processes(self):
        return processes(lambda pid, group: group == self.job)

    def running(self):
        """The command lines of the demo's processes that still run."""
        return [args for _, args in self.running_processes()]

    def stop(self):
        # Everything of the runs, also what outlived them; their output ends with them.
        runs = [pid for pid, args in processes(lambda pid, group: pid == group != self.proc.pid)
                if args.split()[:2] == ["bash", DEMO_SESSION] and self.demo in args]
        for group in (self.job, *runs, self.proc.pid):
            try:
                if group is not None:
                    os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait()
        self._reader.join(END)
        if not self._reader.is_alive():  # a reader still blocked on the pipe would block its closing too
            self.proc.stdout.close()


def _as_a_terminal_starts_it():
    # Ctrl+C reaches the run's processes even when the test itself was started in the background
    # (which leaves interrupts ignored for every child).
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def wait_until(probe, timeout, gave_up=lambda: False):
    """probe()'s first truthy answer, or None once `gave_up()` or the time limit (a backstop) says so."""
    deadline = time.monotonic() + timeout
    while True:
        found = probe()
        if found or gave_up() or time.monotonic() > deadline:
            return found or None
        time.sleep(0.1)


class DemoKeychain(unittest.TestCase):
    """scripts/private_keyring.py, which runs the demo's launcher with a keychain: the session's
    own Secret Service, else a keyring and bus of its own."""

    @staticmethod
    def children(pid):
        return [int(name) for name in os.listdir("/proc") if name.isdigit() and _parent(int(name)) == pid]

    def test_ctrl_c_ends_it_quietly_and_everything_it_started_with_it(self):
        program = os.path.join(ROOT, "scripts", "private_keyring.py")
        without_bus = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        with tempfile.TemporaryDirectory(prefix="brimvale-keychain-") as root, \
                PrivateKeyring(os.path.join(root, "session")) as session:
            for how, env in (("a keyring of its own", without_bus),
                             ("the session's", {**os.environ, "DBUS_SESSION_BUS_ADDRESS": session.address})):
                with self.subTest(how):
                    ready = os.path.join(root, "ready")
                    # The launcher's part: a program that Ctrl+C ends.
                    command = ["sh", "-c", 'echo $$ > "$0.new" && mv "$0.new" "$0" && exec sleep 600', ready]
                    # Its own process group, as a terminal's job is.
                    wrapper = subprocess.Popen([sys.executable, program, "--session", os.path.join(root, "home"), "--",
                                                *command], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                               stderr=subprocess.STDOUT, text=True, env=env, start_new_session=True,
                                               preexec_fn=_as_a_terminal_starts_it)
                    started = []
                    try:
                        self.assertIsNotNone(wait_until(lambda: os.path.exists(ready), START_TIMEOUT,
                                                        lambda: wrapper.poll() is not None), "the command never ran")
                        started = [os.pidfd_open(pid) for pid in self.children(wrapper.pid)]
                        os.killpg(wrapper.pid, signal.SIGINT)  # Ctrl+C
                        said, _ = wrapper.communicate(timeout=START_TIMEOUT)
                        self.assertEqual(said, "", "it ends without a word")
                        self.assertEqual(wrapper.returncode, -signal.SIGINT, "it ends as its command did")
                        for pidfd in started:
                            ended, _, _ = select.select([pidfd], [], [], 0)
                            self.assertTrue(ended, "a process it started outlived it")
                    finally:
                        if wrapper.poll() is None:
                            os.killpg(wrapper.pid, signal.SIGKILL)
                            wrapper.wait()
                        for pidfd in started:
                            os.close(pidfd)
                        if os.path.exists(ready):
                            os.remove(ready)


def _parent(pid):
    """The parent of a process, None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


class DemoSession(unittest.TestCase):
    """The demo as a newcomer runs it: the real launcher against the stand-in, twice, and runs that
    find a demo running."""
    maxDiff = None

    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="brimvale-demo-session-"))  # as the session names it
        self.addCleanup(shutil.rmtree, self.root, True)
        self.demo = os.path.join(self.root, "demo")
        user = os.path.join(self.root, "user")
        runtime = os.path.join(self.root, "run")
        os.makedirs(runtime, mode=0o700)
        # The user's own HOME; the launcher's single-instance socket in a runtime folder of the test's own.
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": user, "XDG_RUNTIME_DIR": runtime,
                    "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1"}
        self.user_entry = os.path.join(user, ".local", "share", "applications", f"{IDENTIFIER}.desktop")
        self.demo_entry = os.path.join(self.demo, "home", ".local", "share", "applications", f"{IDENTIFIER}.desktop")
        self.build = self.build_on_addresses_this_machine_lacks()

    def build_on_addresses_this_machine_lacks(self):
        """The build folder as the session reads it, its game-server hosts on a documentation network
        that this machine has no address in: the stand-in cannot answer the probes there and binds
        no fixed address (a running demo may hold them)."""
        build = os.path.join(self.root, "build")
        os.makedirs(os.path.join(build, "generated"))
        for program in ("brimvale-launcher", "brimvale-open"):
            os.symlink(os.path.join(BUILD, program), os.path.join(build, program))
        with open(os.path.join(BUILD, "generated", "build_config.h"), encoding="utf-8") as f:
            config = f.read()
        config, hosts = re.subn(r'(_game_server_host = ")[^"]*"', r'\g<1>192.0.2.1"', config)
        self.assertEqual(hosts, 2, "the release and test game-server hosts")
        with open(os.path.join(build, "generated", "build_config.h"), "w", encoding="utf-8") as f:
            f.write(config)
        return build

    def session(self, runs=1):
        session = Session(self.build, self.demo, self.env, runs)
        self.addCleanup(session.stop)
        return session

    def run_beside(self):
        """A run of the session while the demo runs, as `make run` in another terminal, in a process
        group of its own: its exit status and what it printed, once it has ended and nothing of it
        is left."""
        proc = subprocess.Popen(["bash", DEMO_SESSION, self.build, self.demo], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=self.env,
                                start_new_session=True)
        try:
            said, _ = proc.communicate(timeout=START)
            self.assertEqual(processes(lambda pid, group: group == proc.pid), [], "processes of the run outlived it")
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        return proc.returncode, said

    def demo_in_use(self):
        """What a running demo holds in its folder and in the user's: the copies of the programs and
        the stand-in's state, each by its file and time of change, the log's bytes, and where the
        user's link leads."""
        def identity(path):
            st = os.stat(path)
            return st.st_ino, st.st_mtime_ns, st.st_size
        held = {name: identity(os.path.join(self.demo, name))
                for name in ("app/brimvale-launcher", "app/brimvale-open", "services/state.json")}
        held["link"] = os.readlink(self.user_entry) if os.path.lexists(self.user_entry) else None
        with open(os.path.join(self.demo, "launcher.log"), "rb") as f:
            return held, f.read()

    def launcher_writes_its_log_at_its_end(self, run):
        """Each of the demo's launcher's output descriptors is open in append mode."""
        program = os.path.join(self.demo, "app", "brimvale-launcher")
        launchers = [pid for pid, args in run.running_processes() if args.split()[0] == program]
        self.assertEqual(len(launchers), 1, run.running())
        for fd in (1, 2):
            with open(f"/proc/{launchers[0]}/fdinfo/{fd}", encoding="ascii") as f:
                flags = int(next(line for line in f if line.startswith("flags:")).split()[1], 8)
            self.assertTrue(flags & os.O_APPEND, f"the launcher's descriptor {fd} writes at its offset, not the end")

    def test_two_runs_keep_the_chat_keep_the_commands_in_sight_and_leave_the_users_folder_as_it_was(self):
        # First run, with nothing of that name in the user's applications folder, and two more
        # started at the same moment: one of them is the demo, the others leave it alone.
        run = self.session(runs=3)
        log_line = run.wait_line("the launcher is starting; its log: ")
        self.assertIn(os.path.join(self.demo, "launcher.log"), log_line)
        for _, command in demo_data.commands(run.base):
            self.assertIn("  " + command, run.lines)
        self.assertTrue(wait_until(lambda: os.path.isfile(self.user_entry), START, lambda: run.proc.poll() is not None),
                        "the user's folder leads to the entry the demo's launcher writes")
        self.assertEqual(os.readlink(self.user_entry), self.demo_entry)
        chat = next(command for _, command in demo_data.commands(run.base) if "/_fake/chat/" in command)
        run_printed(chat)
        self.assertEqual(run.wait_lines("a run ended with ", 2), ["a run ended with 0"] * 2, run.lines)
        self.assertEqual(len(run.wait_lines("a demo is already running from ", 2)), 2)
        self.assertEqual(len([line for line in run.lines if line.startswith("fake services at ")]), 1, run.lines)

        # A run beside the running demo, its launcher up: it hands over to the launcher and changes
        # nothing of the demo's, nor starts a stand-in of its own.
        self.launcher_writes_its_log_at_its_end(run)
        held, log_before = self.demo_in_use()
        self.assertIn(b"][brimvale][INFO] startup: ", log_before)
        status, said = self.run_beside()
        self.assertEqual(status, 0, said)
        self.assertIn(f"a demo is already running from {self.demo}", said)
        self.assertIn("handed over to the running demo", said)
        self.assertNotIn("fake services at", said)
        self.assertEqual([group_of(pid) for pid, _ in stand_ins(self.demo)], [run.job], "the demo's stand-in alone")
        held_after, log_after = self.demo_in_use()
        self.assertEqual(held_after, held)
        self.assertTrue(log_after.startswith(log_before), "the demo's log was cut short")

        run.end(signal.SIGINT)  # Ctrl+C
        with open(os.path.join(self.demo, "launcher.log"), "rb") as f:
            log = f.read()
        self.assertNotIn(b"\0", log)
        log = log.decode(errors="replace")
        self.assertIn("][brimvale][INFO] startup: ", log, "the launcher's output goes to its log file")
        self.assertNotIn("Traceback", log, "Ctrl+C ends the demo quietly")
        self.assertEqual([line for line in run.lines if "][brimvale" in line], [],
                         "nothing of the launcher's comes between the commands and the player")
        self.assertFalse(os.path.lexists(self.user_entry), "the link goes with the demo")
        self.assertTrue(os.path.isfile(self.demo_entry), "the demo's own entry stays with the demo")

        # Second run, the user having an entry of that name of their own: it is left as it is, and
        # the stand-in starts with the chat of the first run.
        with open(self.user_entry, "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\nName=Mine\n")
        run = self.session()
        run.wait_line("the launcher is starting; its log: ")
        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(run.base + "/_fake/state", timeout=30) as reply:
            state = json.loads(reply.read())
        self.assertIn(demo_data.MESSAGE["text"], [m["text"] for m in state["chat_messages"]])
        run.end(signal.SIGTERM)
        self.assertFalse(os.path.islink(self.user_entry))
        with open(self.user_entry, encoding="utf-8") as f:
            self.assertEqual(f.read(), "[Desktop Entry]\nName=Mine\n")
