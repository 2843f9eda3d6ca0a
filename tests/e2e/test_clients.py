# Real FTP clients against the real server: curl, lftp, Python's ftplib, wget
# and tnftp, each moving one file of random bytes whose name has a blank, and
# comparing every byte.

import filecmp
import ftplib
import io
import os
import random
import unittest

from harness import CLIENT_WAIT, ServerTest, WAIT, user

NAME = "some file.bin"
CONTENT = random.Random(1).randbytes(1000 * 1000 + 1)  # not a multiple of any buffer


class ClientTest(ServerTest):
    ARGS = ()

    def setUp(self):
        self.srv = self.serve(users=[user("alice", "s3cret", max_connections=20)], max_connections=40,
                              files={NAME: CONTENT, "empty.bin": b""}, args=self.ARGS)
        self.local_folder()
        self.url = "ftp://alice:s3cret@127.0.0.1:%d/" % self.srv.port


class Curl(ClientTest):
    def curl(self, *arguments):
        return self.run_client("curl", "--silent", "--show-error", "--max-time", str(CLIENT_WAIT), *arguments)

    def test_download_and_upload_in_both_modes(self):
        quoted = NAME.replace(" ", "%20")
        for mode in (["--disable-epsv"], ["--ftp-port", "127.0.0.1"]):
            with self.subTest(mode=mode):
                self.curl(*mode, "-o", "got.bin", self.url + quoted)
                self.assertEqual(self.read_local("got.bin"), CONTENT)
                self.curl(*mode, "-T", os.path.join(self.local, "got.bin"), self.url + "up%20" + mode[0][2:])
                self.assertEqual(self.srv.read("up " + mode[0][2:]), CONTENT)

    def test_listing_and_quoted_commands(self):
        listing = self.curl("--disable-epsv", self.url)
        self.assertRegex(listing, r"-r-xr-xr-x   1 owner    group +%d \w{3} \d\d  \d{4} %s\r?\n" % (len(CONTENT), NAME))
        self.curl("--disable-epsv", "-Q", "MKD made", "-Q", "DELE empty.bin", "-o", "/dev/null", self.url)
        self.assertTrue(os.path.isdir(self.srv.path("made")))
        self.assertFalse(os.path.exists(self.srv.path("empty.bin")))


class Lftp(ClientTest):
    def lftp(self, script):
        return self.run_client("lftp", "-u", "alice,s3cret", "-p", str(self.srv.port), "-e",
                               "set cmd:fail-exit yes; set net:max-retries 2; set net:timeout 20; "
                               + script + "; bye", "127.0.0.1")

    def test_mirror_up_and_back_then_manage_files(self):
        tree = {"tree/a/x.bin": CONTENT, "tree/a/b/c/deep file": b"deep", "tree/zero": b""}
        for relative, content in tree.items():
            self.write_local(relative, content)
        os.makedirs(os.path.join(self.local, "tree", "empty dir"))
        self.lftp("mirror -R tree /copy; mirror /copy back")
        comparison = filecmp.dircmp(os.path.join(self.local, "tree"), os.path.join(self.local, "back"))
        self.assertEqual(different(comparison), [])
        listing = self.lftp("mkdir /box; mv '/copy/a/x.bin' '/box/moved.bin'; rm /copy/zero; cls -l /")
        self.assertEqual(self.srv.read("box/moved.bin"), CONTENT)
        self.assertFalse(os.path.exists(self.srv.path("copy/zero")))
        self.assertIn("/box/", listing)
        self.assertIn("/" + NAME, listing)


def different(comparison):
    # Every difference between two trees, recursively.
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
                ftp.storbinary("STOR copy of " + NAME, io.BytesIO(CONTENT))
                received = io.BytesIO()
                ftp.retrbinary("RETR copy of " + NAME, received.write)
                self.assertEqual(received.getvalue(), CONTENT)
                self.assertEqual(ftp.size("copy of " + NAME), len(CONTENT))
                lines = []
                ftp.dir(lines.append)
                self.assertEqual(len([l for l in lines if l.endswith(" copy of " + NAME)]), 1)
                self.assertEqual(ftp.mkd("folder"), "folder")
                ftp.cwd("folder")
                self.assertEqual(ftp.pwd(), "/folder")
                ftp.rename("/copy of " + NAME, "renamed.bin")
                self.assertEqual(ftp.size("renamed.bin"), len(CONTENT))
                ftp.delete("renamed.bin")
                ftp.cwd("/")
                ftp.rmd("folder")
                self.assertTrue(ftp.quit().startswith("221"))
                self.assertFalse(os.path.exists(self.srv.path("folder")))


class Wget(ClientTest):
    def test_single_file_and_recursive_fetch(self):
        self.run_client("wget", "-q", "-O", "single.bin", self.url + NAME.replace(" ", "%20"))
        self.assertEqual(self.read_local("single.bin"), CONTENT)
        tree = {"site/a/b/deep.bin": b"deep", "site/top.txt": b"top", "site/a/zero": b""}
        for relative, content in tree.items():
            self.srv.put(relative, content)
        self.run_client("wget", "-q", "-r", "-nH", self.url + "site/")
        for relative, content in tree.items():
            self.assertEqual(self.read_local(relative), content)


class Tnftp(ClientTest):
    def test_scripted_session(self):
        self.write_local("put me.bin", CONTENT)
        script = ("open 127.0.0.1 %d\nuser alice s3cret\nbinary\nls\n"
                  "get \"%s\" got.bin\nput \"put me.bin\" \"put me.bin\"\nbye\n" % (self.srv.port, NAME))
        out = self.run_client("tnftp", "-n", "-v", stdin=script.encode())
        self.assertIn("226 Transfer complete.", out)
        self.assertIn(" " + NAME, out)
        self.assertEqual(self.read_local("got.bin"), CONTENT)
        self.assertEqual(self.srv.read("put me.bin"), CONTENT)


class WithExtensions(ClientTest):
    # What the extensions make work: resume, IPv6, times, machine listings, ABOR.
    ARGS = ("--extensions",)

    def test_curl_resumes_and_speaks_ipv6(self):
        quoted = NAME.replace(" ", "%20")
        self.write_local("part.bin", CONTENT[:300000])
        self.run_client("curl", "-sS", "-C", "-", "-o", "part.bin", self.url + quoted)
        self.assertEqual(self.read_local("part.bin"), CONTENT)
        self.srv.put("up.bin", CONTENT[:400000])
        self.run_client("curl", "-sS", "-C", "-", "-T", os.path.join(self.local, "part.bin"), self.url + "up.bin")
        self.assertEqual(self.srv.read("up.bin"), CONTENT)
        six = self.url.replace("127.0.0.1", "[::1]")
        self.run_client("curl", "-sS", "-g", "-o", "six.bin", six + quoted)  # EPSV
        self.run_client("curl", "-sS", "-g", "--ftp-port", "::1", "-T", os.path.join(self.local, "six.bin"), six + "six.bin")
        self.assertEqual(self.srv.read("six.bin"), CONTENT)  # EPRT

    def test_wget_continues_a_download(self):
        self.write_local("part.bin", CONTENT[:12345])
        self.run_client("wget", "-q", "-c", "-O", "part.bin", self.url + NAME.replace(" ", "%20"))
        self.assertEqual(self.read_local("part.bin"), CONTENT)

    def test_lftp_mirror_keeps_times_over_mlsd(self):
        self.srv.put("tree/a/x.txt", b"x")
        self.srv.put("tree/y.txt", b"y")
        os.utime(self.srv.path("tree/a/x.txt"), (1141732800, 1141732800))
        self.run_client("lftp", "-u", "alice,s3cret", "-p", str(self.srv.port), "-e",
                        "set cmd:fail-exit yes; set ftp:use-mlsd on; mirror /tree back; bye", "127.0.0.1")
        self.assertEqual(self.read_local("back/a/x.txt"), b"x")
        self.assertEqual(os.stat(os.path.join(self.local, "back/a/x.txt")).st_mtime, 1141732800)

    def test_ftplib_calls(self):
        self.srv.put("huge.bin", bytes(256 << 20))
        os.utime(self.srv.path(NAME), (1141732800, 1141732800))
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.srv.port, timeout=WAIT)
        ftp.login("alice", "s3cret")
        facts = dict(ftp.mlsd())
        self.assertEqual((facts[NAME]["type"], facts[NAME]["size"]), ("file", str(len(CONTENT))))
        self.assertEqual(sorted(ftp.nlst()), sorted([NAME, "empty.bin", "huge.bin"]))
        self.assertEqual(ftp.sendcmd("MDTM " + NAME), "213 20060307120000")
        received = io.BytesIO()
        ftp.retrbinary("RETR " + NAME, received.write, rest=999999)
        self.assertEqual(received.getvalue(), CONTENT[999999:])
        data = ftp.transfercmd("RETR huge.bin")
        data.recv(65536)
        self.assertTrue(ftp.abort().startswith("426"))  # then ABOR's own reply
        self.assertEqual(ftp.getresp(), "226 ABOR command successful.")
        data.close()
        self.assertTrue(ftp.quit().startswith("221"))


if __name__ == "__main__":
    unittest.main()
