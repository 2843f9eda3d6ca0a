# Real FTP clients against the real server: curl, lftp, Python's ftplib and
# wget, each moving one file of random bytes whose name has a blank, and
# comparing every byte.

import ftplib
import io
import os
import random

from harness import CLIENT_WAIT, WAIT, ServerTest, content, user

NAME, QUOTED = "some file.bin", "some%20file.bin"
CONTENT = random.Random(1).randbytes(1000 * 1000 + 1)  # not a multiple of any buffer


class ClientTest(ServerTest):
    def serve_clients(self, *args):
        self.srv = self.serve(users=[user("alice", "s3cret", max_connections=20)], max_connections=40,
                              files={NAME: CONTENT, "empty.bin": b""}, args=args)
        self.local = self.scratch()
        self.url = "ftp://alice:s3cret@127.0.0.1:%d/" % self.srv.port

    def curl(self, *arguments):
        return self.run_client("curl", "-sS", "-g", "--max-time", str(CLIENT_WAIT), *arguments)

    def lftp(self, script):
        return self.run_client("lftp", "-u", "alice,s3cret", "-p", str(self.srv.port), "-e",
                               "set cmd:fail-exit yes; set net:max-retries 2; set net:timeout 20; " + script + "; bye",
                               "127.0.0.1")

    def ftplib(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.srv.port, timeout=WAIT)
        self.addCleanup(ftp.close)
        ftp.login("alice", "s3cret")
        return ftp


class Plain(ClientTest):
    def setUp(self):
        self.serve_clients()

    def test_curl_both_modes_listing_and_quoted_commands(self):
        for name, mode in (("passive", ["--disable-epsv"]), ("active", ["--ftp-port", "127.0.0.1"])):
            self.curl(*mode, "-o", "got.bin", self.url + QUOTED)
            self.curl(*mode, "-T", os.path.join(self.local, "got.bin"), self.url + "up%20" + name)
            self.assertEqual([self.local_file("got.bin"), self.srv.read("up " + name)], [CONTENT] * 2)
        listing = self.curl("--disable-epsv", self.url)
        self.assertRegex(listing, r"-r-xr-xr-x   1 owner    group +%d \w{3} \d\d  \d{4} %s\r?\n" % (len(CONTENT), NAME))
        self.curl("--disable-epsv", "-Q", "MKD made", "-Q", "DELE empty.bin", "-o", "/dev/null", self.url)
        self.assertTrue(os.path.isdir(self.srv.path("made")) and not os.path.exists(self.srv.path("empty.bin")))

    def test_lftp_mirror_up_and_back_then_manage_files(self):
        for relative, content in {"tree/a/x.bin": CONTENT, "tree/a/b/c/deep file": b"deep", "tree/zero": b""}.items():
            self.local_file(relative, content)
        os.makedirs(os.path.join(self.local, "tree", "empty dir"))
        self.lftp("mirror -R tree /copy; mirror /copy back")
        self.assertEqual(tree(os.path.join(self.local, "back")), tree(os.path.join(self.local, "tree")))
        listing = self.lftp("mkdir /box; mv '/copy/a/x.bin' '/box/moved.bin'; rm /copy/zero; cls -l /")
        self.assertEqual(self.srv.read("box/moved.bin"), CONTENT)
        self.assertFalse(os.path.exists(self.srv.path("copy/zero")))
        self.assertTrue("/box/" in listing and "/" + NAME in listing, listing)

    def test_ftplib_every_call_in_both_modes(self):
        for passive in (True, False):
            ftp = self.ftplib()
            ftp.set_pasv(passive)
            ftp.storbinary("STOR copy of " + NAME, io.BytesIO(CONTENT))
            received = io.BytesIO()
            ftp.retrbinary("RETR copy of " + NAME, received.write)
            self.assertEqual((received.getvalue(), ftp.size("copy of " + NAME)), (CONTENT, len(CONTENT)))
            lines = []
            ftp.dir(lines.append)
            self.assertEqual(len([line for line in lines if line.endswith(" copy of " + NAME)]), 1)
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

    def test_wget_single_and_recursive(self):
        self.run_client("wget", "-q", "-O", "single.bin", self.url + QUOTED)
        tree = {"site/a/b/deep.bin": b"deep", "site/top.txt": b"top", "site/a/zero": b""}
        for relative, content in tree.items():
            self.srv.put(relative, content)
        self.run_client("wget", "-q", "-r", "-nH", self.url + "site/")
        self.assertEqual([self.local_file(name) for name in ["single.bin"] + list(tree)], [CONTENT] + list(tree.values()))


def tree(root):
    # Every folder and file below root, each file with its bytes.
    return {os.path.relpath(os.path.join(d, name), root): content(os.path.join(d, name)) if name in files else None
            for d, folders, files in os.walk(root) for name in folders + files}


class WithExtensions(ClientTest):
    # What the extensions make work: resume, IPv6, times over machine listings.
    def setUp(self):
        self.serve_clients("--extensions")

    def test_curl_and_wget_resume_curl_speaks_ipv6_and_lftp_keeps_times(self):
        self.local_file("part.bin", CONTENT[:300000])
        self.curl("-C", "-", "-o", "part.bin", self.url + QUOTED)
        self.srv.put("up.bin", CONTENT[:400000])
        self.curl("-C", "-", "-T", os.path.join(self.local, "part.bin"), self.url + "up.bin")
        six = self.url.replace("127.0.0.1", "[::1]")
        self.curl("-o", "six.bin", six + QUOTED)  # EPSV
        self.curl("--ftp-port", "::1", "-T", os.path.join(self.local, "six.bin"), six + "six.bin")  # EPRT
        self.local_file("wget.bin", CONTENT[:12345])
        self.run_client("wget", "-q", "-c", "-O", "wget.bin", self.url + QUOTED)
        self.assertEqual([self.local_file("part.bin"), self.srv.read("up.bin"), self.srv.read("six.bin"),
                          self.local_file("wget.bin")], [CONTENT] * 4)
        self.srv.put("tree/a/x.txt", b"x")  # lftp's mirror keeps times, which MLSD gives it
        os.utime(self.srv.path("tree/a/x.txt"), (1141732800, 1141732800))
        self.lftp("set ftp:use-mlsd on; mirror /tree back")
        self.assertEqual(self.local_file("back/a/x.txt"), b"x")
        self.assertEqual(os.stat(os.path.join(self.local, "back/a/x.txt")).st_mtime, 1141732800)
