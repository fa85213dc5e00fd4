"""What `make run` brings still works, through the headless host against the fake services seeded
with the demo's data (tests/fake-services/demo): every account the README names signs in and the
fourth one meets the three-account limit; the player has a friend in game, one who is not and unread
messages; the README's developer password unlocks developer mode; the commands `make run` prints are
the README's and do what it says; the articles' wiki links lead in-app; and the launcher release
the demo offers is verified and restarted into."""
import json
import os
import re
import shutil
import subprocess
import tempfile

from accounts_support import DEV_PASSWORD, ROOT, START_TIMEOUT, AccountsCase, FakeServices
from ipc import IPC_BINARY, IpcHost

import demo_data  # tests/fake-services, on the path through accounts_support

README = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
SEED = demo_data.seed_state()
ACCOUNTS = SEED["accounts"]
NEXT_BINARY = os.path.join(os.path.dirname(IPC_BINARY), "test-bin", "brimvale-ipc-next")


def in_readme(text):
    return text in README, f"README.md does not say {text}"


def page_host(name):
    """A host name of the page's link rules as the page is built by default."""
    text = open(os.path.join(ROOT, "web", "src", "links", "linkSettings.ts"), encoding="utf-8").read()
    return re.search(rf"export const {name}: string = env\.\w+ \|\| '([^']+)';", text).group(1)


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
                self.assertEqual(h.ok("check_server_status", timeout=30)["branch"], branch)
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
                    subprocess.run(["bash", "-c", command + " --silent --fail --noproxy '*'"], check=True,
                                   stdout=subprocess.DEVNULL, timeout=30)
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

    def test_the_offered_launcher_is_verified_installed_and_restarted_into(self):
        # As scripts/demo-offer-update offers it, with the headless host standing in for the window.
        next_version = version_of(NEXT_BINARY)
        app = tempfile.mkdtemp(prefix="app-", dir=self.home)
        installed = shutil.copy2(IPC_BINARY, os.path.join(app, "brimvale-ipc"))
        demo_data.offer(self.fake.base_url, next_version, NEXT_BINARY)
        host = IpcHost(binary=installed, home=self.home, env={"BRIMVALE_RELEASE_HOST": self.fake.base_url,
                                                             "BRIMVALE_NEWS_API_BASE": self.fake.base_url})
        self.hosts.append(host)
        self.assertEqual(host.ok("check_launcher_update")["version"], next_version)
        host.send("apply_launcher_update")
        host.wait_log(f"ipc: headless host version={next_version}", timeout=120)
        self.assertEqual(host.ok("plugin:app|version"), next_version)
        self.assertIsNone(host.ok("check_launcher_update"))
