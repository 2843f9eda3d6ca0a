"""Real FTP clients against the real server: curl, lftp, Python's ftplib, wget
and tnftp, moving random data and comparing every byte."""

import filecmp
import ftplib
import io
import os
import random
import shutil
import subprocess
import tempfile
import unittest

from harness import ServerTest, WAIT, user

SIZES = {"zero.bin": 0, "one.bin": 1, "page.bin": 8192, "page plus one.bin": 8193, "ten mb.bin": 10 * 1000 * 1000}
CLIENT_WAIT = 120 if WAIT > 10 else 60


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


class ClientTest(ServerTest):
    def setUp(self):
        self.files = {name: random_bytes(size, seed=i) for i, (name, size) in enumerate(SIZES.items())}
        self.srv = self.serve(users=[user("alice", "s3cret", max_connections=20)], max_connections=40,
                              files=dict(self.files))
        self.local = tempfile.mkdtemp(prefix="vostrine-client-")
        self.addCleanup(shutil.rmtree, self.local, True)
        self.url = "ftp://alice:s3cret@127.0.0.1:%d/" % self.srv.port

    def run_client(self, *command, stdin=None):
        result = subprocess.run(command, input=stdin, capture_output=True, timeout=CLIENT_WAIT, cwd=self.local)
        self.assertEqual(result.returncode, 0, "%s failed:\n%s\n%s" % (command[0], result.stdout.decode(errors="replace"),
                                                                       result.stderr.decode(errors="replace")))
        return result.stdout.decode(errors="replace")

    def write_local(self, relative, content):
        path = os.path.join(self.local, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def read_local(self, relative):
        with open(os.path.join(self.local, relative), "rb") as f:
            return f.read()


class Curl(ClientTest):
    def curl(self, *arguments):
        return self.run_client("curl", "--silent", "--show-error", "--max-time", str(CLIENT_WAIT), *arguments)

    def test_download_and_upload_in_both_modes(self):
        for mode in (["--disable-epsv"], ["--ftp-port", "127.0.0.1"]):
            for name, content in self.files.items():
                with self.subTest(mode=mode, name=name):
                    quoted = name.replace(" ", "%20")
                    self.curl(*mode, "-o", "got.bin", self.url + quoted)
                    self.assertEqual(self.read_local("got.bin"), content)
                    self.curl(*mode, "-T", os.path.join(self.local, "got.bin"), self.url + "up%20" + quoted)
                    self.assertEqual(self.srv.read("up " + name), content)

    def test_listing_and_quoted_commands(self):
        listing = self.curl("--disable-epsv", self.url)
        for name, size in SIZES.items():  # curl turns the listing's line ends into its own
            self.assertRegex(listing, r"-r-xr-xr-x   1 owner    group +%d \w{3} \d\d  \d{4} %s\r?\n" % (size, name))
        self.curl("--disable-epsv", "-Q", "MKD made", "-Q", "DELE one.bin", "-o", "/dev/null", self.url)
        self.assertTrue(os.path.isdir(self.srv.path("made")))
        self.assertFalse(os.path.exists(self.srv.path("one.bin")))
        self.curl("--disable-epsv", "-Q", "RMD made", "-o", "/dev/null", self.url)
        self.assertFalse(os.path.exists(self.srv.path("made")))


class Lftp(ClientTest):
    def lftp(self, script):
        return self.run_client("lftp", "-u", "alice,s3cret", "-p", str(self.srv.port), "-e",
                               "set cmd:fail-exit yes; set net:max-retries 2; set net:timeout 20; "
                               + script + "; bye", "127.0.0.1")

    def test_mirror_up_and_back(self):
        tree = {"tree/a/x.bin": random_bytes(100000, 1), "tree/a/b/c/deep file": random_bytes(8193, 2),
                "tree/a/b/one": random_bytes(1, 3), "tree/zero": b"", "tree/name with blanks": random_bytes(77, 4)}
        for relative, content in tree.items():
            self.write_local(relative, content)
        os.makedirs(os.path.join(self.local, "tree", "empty dir"))
        self.lftp("mirror -R tree /copy; mirror /copy back")
        comparison = filecmp.dircmp(os.path.join(self.local, "tree"), os.path.join(self.local, "back"))
        self.assertEqual(different(comparison), [])
        for relative, content in tree.items():
            self.assertEqual(self.srv.read(relative.replace("tree/", "copy/", 1)), content)
            self.assertEqual(self.read_local(relative.replace("tree/", "back/", 1)), content)

    def test_file_commands(self):
        listing = self.lftp("mkdir /box; mv '/ten mb.bin' '/box/moved.bin'; rm /one.bin; cls -l /")
        self.assertEqual(self.srv.read("box/moved.bin"), self.files["ten mb.bin"])
        self.assertFalse(os.path.exists(self.srv.path("one.bin")))
        self.assertIn("/box/", listing)
        self.assertIn("/page plus one.bin", listing)
        self.assertNotIn("one.bin\n", listing.replace("page plus one.bin", ""))


def different(comparison):
    """Every difference between two trees, recursively."""
    found = comparison.left_only + comparison.right_only + comparison.diff_files + comparison.funny_files
    _, mismatch, errors = filecmp.cmpfiles(comparison.left, comparison.right, comparison.common_files, shallow=False)
    found += mismatch + errors
    for sub in comparison.subdirs.values():
        found += different(sub)
    return found


class Ftplib(ClientTest):
    def test_every_call_in_both_modes(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.srv.port, timeout=WAIT)
                ftp.login("alice", "s3cret")
                ftp.set_pasv(passive)
                for name, content in self.files.items():
                    ftp.storbinary("STOR copy of " + name, io.BytesIO(content))
                    received = io.BytesIO()
                    ftp.retrbinary("RETR copy of " + name, received.write)
                    self.assertEqual(received.getvalue(), content)
                    self.assertEqual(ftp.size("copy of " + name), len(content))
                lines = []
                ftp.dir(lines.append)
                self.assertEqual(len([l for l in lines if l.endswith(" copy of page.bin")]), 1)
                self.assertEqual(ftp.mkd("folder"), "folder")
                ftp.cwd("folder")
                self.assertEqual(ftp.pwd(), "/folder")
                ftp.rename("/copy of one.bin", "renamed.bin")
                self.assertEqual(ftp.size("renamed.bin"), 1)
                ftp.delete("renamed.bin")
                ftp.cwd("/")
                ftp.rmd("folder")
                self.assertEqual(ftp.pwd(), "/")
                self.assertTrue(ftp.quit().startswith("221"))
                self.assertFalse(os.path.exists(self.srv.path("folder")))
                for name in self.files:
                    if name != "one.bin":
                        self.assertEqual(self.srv.read("copy of " + name), self.files[name])
                        os.unlink(self.srv.path("copy of " + name))


class Wget(ClientTest):
    def test_single_file_and_recursive_fetch(self):
        self.run_client("wget", "-q", "-O", "single.bin", self.url + "page%20plus%20one.bin")
        self.assertEqual(self.read_local("single.bin"), self.files["page plus one.bin"])
        tree = {"site/a/b/deep.bin": random_bytes(9000, 5), "site/top.txt": b"top", "site/a/zero": b""}
        for relative, content in tree.items():
            self.srv.put(relative, content)
        self.run_client("wget", "-q", "-r", "-nH", self.url + "site/")
        for relative, content in tree.items():
            self.assertEqual(self.read_local(relative), content)


class Tnftp(ClientTest):
    def test_scripted_session(self):
        self.write_local("put me.bin", random_bytes(8193, 9))
        script = ("open 127.0.0.1 %d\nuser alice s3cret\nbinary\nls\n"
                  "get \"page.bin\" got.bin\nput \"put me.bin\" \"put me.bin\"\nbye\n" % self.srv.port)
        out = self.run_client("tnftp", "-n", "-v", stdin=script.encode())
        self.assertIn("226 Transfer complete.", out)
        self.assertIn(" page plus one.bin", out)
        self.assertEqual(self.read_local("got.bin"), self.files["page.bin"])
        self.assertEqual(self.srv.read("put me.bin"), random_bytes(8193, 9))


if __name__ == "__main__":
    unittest.main()
