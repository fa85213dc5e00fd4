"""Real archives through the whole install run: every compression method, ZIP64, and hostile
archives that must be refused with the installed game left exactly as it was."""
import os
import unittest

from install_support import InstallCase, make_archive, snapshot, zip_fixtures

METHODS = ["stored", "deflate", "deflate64", "bzip2", "lzma", "zstd", "xz", "ppmd"]


class ArchiveInstall(InstallCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.fixtures = zip_fixtures()
        cls.sources = snapshot(os.path.join(cls.fixtures, "src"))

    def install(self, version, path):
        self.publish(version, path)
        return self.host.call("start_update")

    def test_every_method_in_one_archive(self):
        self.assertTrue(self.install("1.0", os.path.join(self.fixtures, "all-methods.zip"))["ok"])
        tree = snapshot(self.game)
        for method in METHODS:
            for name, data in self.sources.items():
                self.assertEqual(tree.get(f"{method}/{name}"), data, f"{method}/{name}")
        self.assertEqual(self.host.ok("verify_install")["files_checked"], len(METHODS) * len(self.sources))

    def test_zip64(self):
        for name in ("zip64-infozip.zip", "zip64-full.zip"):
            with self.subTest(name):
                self.assertTrue(self.install(name, os.path.join(self.fixtures, name))["ok"])
                tree = snapshot(self.game)
                self.assertEqual(tree["text.txt"], self.sources["text.txt"])
                self.assertEqual(tree["sub/dir/nested.txt"], self.sources["sub/dir/nested.txt"])

    def test_archive_whose_directory_outgrows_the_read_buffer(self):
        self.assertTrue(self.install("1.0", os.path.join(self.fixtures, "many-15000.zip"))["ok"])
        self.assertEqual(self.host.ok("verify_install"), {"kind": "ok", "files_checked": 15000})

    def test_a_name_flagged_as_utf8_that_is_not_is_written_as_recorded(self):
        self.assertTrue(self.install("1.0", os.path.join(self.fixtures, "names-flagged-not-utf8.zip"))["ok"])
        self.assertEqual(os.listdir(self.game), ["caf\u00e9.txt"])
        self.assertEqual([e["path"] for e in self.read_state()["file_manifest"]], ["caf\u00e9.txt"])
        self.assertEqual(self.host.ok("verify_install"), {"kind": "ok", "files_checked": 1})

    def test_a_tree_deeper_than_path_max(self):
        deep = "/".join(f"level{i:03}-" + "x" * 30 for i in range(120)) + "/run.sh"  # 4,800 bytes
        self.assertGreater(len(deep), os.pathconf("/", "PC_PATH_MAX"))
        archive = make_archive(os.path.join(self.archives, "deep.zip"), {deep: (b"#!/bin/sh\n", 0o755), "top.txt": b"top"})
        self.assertTrue(self.install("1.0", archive)["ok"])
        self.assertEqual(sorted(e["path"] for e in self.read_state()["file_manifest"]), sorted([deep, "top.txt"]))
        self.assertEqual(self.host.ok("verify_install"), {"kind": "ok", "files_checked": 2})
        self.assertIsNone(self.host.ok("uninstall_game"))
        self.assertFalse(os.path.exists(self.game))

    def test_links_and_modes_inside_the_tree(self):
        self.assertTrue(self.install("1.0", os.path.join(self.fixtures, "symlink-entry.zip"))["ok"])
        self.assertEqual(os.readlink(os.path.join(self.game, "game")), "bin/game")
        self.assertTrue(os.access(os.path.join(self.game, "bin/game"), os.X_OK))
        state = self.read_state()
        self.assertEqual([e["path"] for e in state["file_manifest"]], ["bin/game"], "links are not listed")

        self.assertTrue(self.install("2.0", os.path.join(self.fixtures, "modes.zip"))["ok"])
        self.assertEqual(os.stat(os.path.join(self.game, "setuid")).st_mode & 0o7777, 0o755, "set-id bits dropped")

    def test_hostile_archives_leave_the_game_untouched(self):
        good = make_archive(os.path.join(self.archives, "good.zip"), {"bin/game": b"v1", "data/a.txt": b"a"})
        self.assertTrue(self.install("1.0", good)["ok"])
        before = snapshot(self.game)
        cases = {
            "name-dotdot.zip": "invalid Zip archive: Invalid file path",
            "name-absolute.zip": "invalid Zip archive: Invalid file path",
            "name-backslash.zip": "invalid Zip archive: Invalid file path",
            "symlink-chain-5.zip": "invalid Zip archive: Extraction followed a symlink too deep",
            "symlink-escape.zip": "invalid Zip archive: Invalid symlink target path",
            "symlink-escape-absolute.zip": "invalid Zip archive: Invalid symlink target path",
            "encrypted.zip": "unsupported Zip archive: ",
            "bad-crc.zip": "invalid Zip archive: ",
            "larger-than-declared.zip": "invalid Zip archive: ",
            "unknown-method.zip": "compression method not supported: 6",
            "truncated-archive.zip": "invalid Zip archive: ",
            "damaged/ppmd-corrupt.zip": "",
        }
        for name, detail in cases.items():
            with self.subTest(name):
                answer = self.install("2.0", os.path.join(self.fixtures, name))
                self.assertFalse(answer["ok"])
                self.assertTrue(answer["error"].startswith("zip error: " + detail), answer["error"])
                self.assertEqual(snapshot(self.game), before)
                self.assertEqual(sorted(os.listdir(self.host.install_root)), ["Game", "Launcher"],
                                 "no sibling folder and nothing written beside the game")
                self.assertEqual(self.read_state()["installed_version"], "1.0")
                self.assertTrue(os.listdir(self.downloads()), "the archive stays in the downloads folder")
        self.assertFalse(os.path.exists("/tmp/evil.txt"))

    def test_symlink_chain_of_four_is_followed_inside_the_tree(self):
        self.assertTrue(self.install("1.0", os.path.join(self.fixtures, "symlink-chain-4.zip"))["ok"])
        with open(os.path.join(self.game, "real", "file.txt"), "rb") as f:
            self.assertEqual(f.read(), b"through links")


if __name__ == "__main__":
    unittest.main()
