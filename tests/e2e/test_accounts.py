# Logging in: the accounts of ./config, their passwords and limits, re-login;
# and what the settings file's [account NAME] sections give an account: the
# commands it may use, a password hash, rates, umask, hidden and denied names,
# quotas; and the shipped example, where anonymous only reads.

import ctypes
import os
import subprocess
import time

from harness import TOP, ServerTest, content, run, user
from replies import BYE, COMPLETE, LIST_START, LOGGED_IN, LOGIN_FIRST, NO_USER, OK, OPENING, OPENING_ASCII, WRONG

DENIED = "550 Permission denied.\r\n"
EVERY = {"list", "read", "write", "append", "delete", "rename", "mkdir", "rmdir", "chmod", "mtime"}
# Each command and the permission it needs (None: none). Without a data
# connection an allowed transfer command answers 425, a refused one 550.
NEEDS = [("LIST", "list"), ("NLST", "list"), ("MLSD", "list"), ("MLST a.txt", "list"), ("STAT pub", "list"),
         ("SIZE a.txt", "list"), ("MDTM a.txt", "list"), ("RETR a.txt", "read"), ("STOR new.txt", "write"),
         ("APPE a.txt", "append"), ("DELE gone.txt", "delete"), ("RNFR a.txt", "rename"), ("RNTO b.txt", "rename"),
         ("MKD d", "mkdir"), ("RMD empty", "rmdir"), ("SITE CHMOD 644 a.txt", "chmod"),
         ("MFMT 20060307120000 a.txt", "mtime"), ("STAT", None), ("PWD", None), ("SITE QUOTA", None),
         ("HASH a.txt", "read"), ("XCRC a.txt 1", "read"),
         ("REST 1", None), ("STOR a.txt", "append")]  # a resumed upload appends


def libcrypt_hash(method, password):
    lib = ctypes.CDLL("libcrypt.so.1")
    lib.crypt_gensalt.restype = lib.crypt.restype = ctypes.c_char_p
    return lib.crypt(password.encode(), lib.crypt_gensalt(method.encode(), 0, None, 0)).decode()


class Accounts(ServerTest):
    def serve_accounts(self, sections, args=(), **options):
        settings = content(os.path.join(self.scratch(), "vostrine.conf"), "".join(
            "[account %s]\n%s\n" % (name, "\n".join("%s = %s" % kv for kv in keys.items())) for name, keys in sections.items()))
        return self.serve(args=["--extensions", "--settings", settings] + list(args), max_connections=40,
                          users=[user(name, "secret") for name in ["alice"] + list(sections)],
                          files={"a.txt": "a" * 100, "gone.txt": "g", "empty/": None, "pub/p.txt": "p"}, **options)

    def test_each_permission_and_preset_refuses_exactly_its_commands(self):
        kept = {"no-" + p: EVERY - {p} for p in EVERY}
        srv = self.serve_accounts(dict({name: {"permissions": ", ".join(p)} for name, p in kept.items()},
                                       ro={"permissions": "read-only"}, drop={"permissions": "upload-only"}))
        kept.update({"ro": {"list", "read"}, "drop": {"write", "mkdir"}, "alice": EVERY})
        for name, allowed in kept.items():
            c = self.connect(srv).login(name, "secret")
            for command, needed in NEEDS:
                reply = c.cmd(command)
                reply += c.reply() if reply.startswith("125") else ""  # a listing's second reply: 425
                self.assertEqual(reply == DENIED, needed is not None and needed not in allowed, (name, command, reply))
        ro, drop = self.connect(srv).login("ro", "secret"), self.connect(srv).login("drop", "secret")
        self.assertIn(";perm=r;unique=", ro.cmd("MLST b.txt"))  # what the account may do, not only the modes
        self.assertEqual(ro.transfer("RETR b.txt"), (b"a" * 100, OPENING_ASCII + COMPLETE))
        self.assertEqual(drop.transfer("STOR box.txt", b"in"), (b"", OPENING_ASCII + COMPLETE))
        self.local = self.scratch()
        url = "ftp://ro:secret@127.0.0.1:%d/" % srv.port
        self.run_client("curl", "-sS", "-o", "got.txt", url + "b.txt")
        refused = subprocess.run(["curl", "-sS", "-T", os.path.join(self.local, "got.txt"), url + "up.txt"],
                                 capture_output=True, timeout=60)
        self.assertTrue(refused.returncode != 0 and b"550" in refused.stderr, refused.stderr)
        self.assertFalse(os.path.exists(srv.path("up.txt")))

    def test_password_hashes_of_each_scheme_and_from_hash_password(self):
        made = run("--hash-password", input=b"from stdin\n")
        self.assertEqual((made.returncode, made.stdout[:4]), (0, b"$y$j"))
        hashes = {method: libcrypt_hash(method, "pw " + method) for method in ("$y$", "$gy$", "$7$", "$2b$", "$6$")}
        sections = {"h%d" % i: {"password": hashes[m]} for i, m in enumerate(hashes)}
        sections["made"] = {"password": made.stdout.decode().strip()}
        srv = self.serve_accounts(sections)
        for i, method in enumerate(hashes):
            self.connect(srv).login("h%d" % i, "pw " + method)
        self.connect(srv).login("made", "from stdin")
        c = self.connect(srv)
        c.cmd("USER h0")
        started = time.monotonic()
        self.assertEqual(c.cmd("PASS secret"), WRONG)  # ./config's password is not used, and the pause holds
        self.assertGreater(time.monotonic() - started, 0.9)
        for text, fault in (("[account h]\npassword = secret\n", ":2: password = secret: expected a crypt(3) hash"),
                            ("[account nobody]\numask = 022\n", ":2: [account nobody]: no such account in ./config"),
                            ("[account alice]\nrate = 1M\n", ":2: rate: not an account setting")):
            path = content(os.path.join(self.scratch(), "s.conf"), text)
            self.assertRefused(["--settings", path], path + fault, whole=False, cwd=srv.workdir)

    def test_rate_umask_hidden_and_denied_names(self):
        srv = self.serve_accounts({"bob": {"download-rate": "1M", "umask": "027", "hide": "*.bak",
                                           "deny": ".git, *.php"}})
        for name in ("old.bak", ".git/config", "x.php"):
            srv.put(name, "secret " + name)
        c = self.connect(srv).login("bob", "secret")
        for command in ("LIST -a", "NLST", "MLSD"):
            listed, replies = c.transfer(command)
            self.assertTrue(b"a.txt" in listed and not any(n in listed for n in (b".bak", b".git", b".php")), listed)
        self.assertEqual(c.transfer("RETR old.bak")[0], b"secret old.bak")  # hidden, not denied
        c.talk([(line, DENIED) for line in ("RETR x.php", "RETR .git/config", "STOR y.php", "DELE x.php", "CWD .git",
                                            "RNFR x.php", "LIST .git", "STAT pub/../.git", "HASH x.php", "XMD5 x.php 0 5")] +
               [("RNFR a.txt", "350 File exists, ready for destination name"), ("RNTO z.php", DENIED),
                ("MKD made", '257 "made" Directory created successfully.')])
        c.transfer("STOR made/new.txt", b"n")
        self.assertEqual([os.stat(srv.path(p)).st_mode & 0o777 for p in ("made", "made/new.txt")], [0o750, 0o640])
        srv.put("two.bin", bytes(2 << 20))
        started = time.monotonic()
        self.assertEqual(len(c.transfer("RETR two.bin")[0]), 2 << 20)
        self.assertGreater(time.monotonic() - started, 1.5)  # 2 MiB at 1 MiB/s; the bench measures accuracy

    def test_quota_refuses_the_upload_that_crosses_it(self):
        srv = self.serve_accounts({"bob": {"quota-size": "10K", "quota-files": "5"}})
        c = self.connect(srv).login("bob", "secret")  # counted at login: a.txt, gone.txt, p.txt (102 bytes)
        c.cmd("TYPE I")
        self.assertEqual(c.cmd("SITE QUOTA"), "200 Quota: 102 of 10240 bytes, 3 of 5 files used.\r\n")
        self.assertEqual(c.transfer("STOR first.bin", bytes(8000))[1], OPENING + COMPLETE)
        self.assertEqual(c.transfer("STOR second.bin", bytes(8000))[1], OPENING + "552 Quota exceeded.\r\n")
        self.assertFalse(os.path.exists(srv.path("second.bin")))  # nothing left of it
        c.talk([("ALLO 5000", "202 No storage allocation necessary."), ("STOR third.bin", "552 Quota exceeded."),
                ("DELE first.bin", '250 File "first.bin" was deleted successfully.'),
                ("SITE QUOTA", "200 Quota: 102 of 10240 bytes, 3 of 5 files used.")])
        self.assertEqual(c.transfer("STOR third.bin", bytes(8000))[1], OPENING + COMPLETE)

    def test_the_shipped_example_makes_anonymous_read_only(self):
        for settings in ("contrib/vostrine.conf.example", "demo/vostrine.conf"):
            section = content(os.path.join(TOP, settings)).decode().split("[account anonymous]", 1)[1].split("\n[", 1)[0]
            self.assertRegex(section, r"\npermissions = read-only\n", settings)
        xferlog = os.path.join(self.scratch(), "xferlog")
        srv = self.serve_accounts({"anonymous": {"permissions": "read-only"}}, args=["--xferlog", xferlog])
        c = self.connect(srv).login("anonymous", "secret")
        c.talk([("DELE a.txt", DENIED), ("STOR x", DENIED), ("SIZE a.txt", "213 100")])
        self.assertEqual((c.transfer("LIST")[1], c.transfer("RETR a.txt")[1]),
                         (LIST_START + COMPLETE, OPENING_ASCII + COMPLETE))
        srv.stop()
        self.assertIn(b" /a.txt a _ o a anonymous ftp 0 * c\n", content(xferlog))  # access mode a, as log analysers expect


TOO_MANY = "530 Not logged in, too many people are using this user.\r\n"
NO_HOME = "530 Not logged in, user has no home directory.\r\n"
ACCOUNTS = [user("alice", "secret", max_connections=2), user("bob", "hunter2", max_connections=3),
            user("anon"),  # empty password: any password
            user("off", "secret", enabled=0), user("offanon", enabled=0), user("homeless", "pw", directories=[]),
            user("grouped", "pw", group="staff"), user("eve", "pw", root="NULL")]  # SECURITY: an empty root


class Login(ServerTest):
    def setUp(self):
        self.srv = self.serve(users=ACCOUNTS, max_connections=50)

    def attempt(self, name, password):
        c = self.connect(self.srv)
        if name is not None:
            c.talk([("USER " + name, "331 Password required for " + name)])
        return c.cmd("PASS " + password)

    def test_login_matrix(self):
        for name, password, reply in [(None, "secret", NO_USER), ("nobody", "secret", NO_USER), ("Alice", "secret", NO_USER),
                                      ("alice", "Secret", WRONG), ("alice", "", WRONG), ("off", "secret", WRONG),
                                      ("offanon", "anything", WRONG), ("grouped", "pw", TOO_MANY),
                                      ("homeless", "pw", NO_HOME), ("eve", "pw", NO_HOME),
                                      ("anon", "whatever", LOGGED_IN), ("anon", "", LOGGED_IN), ("alice", "secret", LOGGED_IN)]:
            self.assertEqual(self.attempt(name, password), reply, (name, password))
        self.assertIn(b"user 7 (eve) has an empty root directory", self.srv.output())

    def test_account_limit_is_freed_by_quit(self):
        first = self.connect(self.srv).login("alice", "secret")
        self.connect(self.srv).login("alice", "secret")
        self.assertEqual(self.attempt("alice", "secret"), TOO_MANY)
        self.assertEqual(self.srv.field("user", 0, "OnlineConnections"), 2)
        first.talk([("QUIT", BYE)])
        self.srv.wait_field("user", 0, "OnlineConnections", 1)
        self.assertEqual(self.attempt("alice", "secret"), LOGGED_IN)

    def test_relogin_moves_the_count_between_accounts(self):
        c = self.connect(self.srv).login("alice", "secret")
        c.talk([("USER bob", "331 Password required for bob")])
        self.assertEqual(self.srv.field("user", 0, "OnlineConnections"), 0)
        c.talk([("NOOP", LOGIN_FIRST), ("PASS hunter2", LOGGED_IN), ("PASS hunter2", LOGGED_IN)])  # counted once
        self.assertEqual([self.srv.field("user", i, "OnlineConnections") for i in (0, 1)], [0, 1])
        c.talk([("BYE", BYE)])
        self.srv.wait_field("user", 1, "OnlineConnections", 0)
        self.srv.wait_field("server", 0, "OnlineConnections", 0)

    def test_basic_commands(self):
        c = self.connect(self.srv).login("anon", "guest@")
        c.talk([("PWD", '257 "/" is current directory.'), ("SYST", "215 Windows_NT"), ("NOOP", OK),
                ("TYPE A", "200 Type set to A"), ("TYPE I", "200 Type set to I"), ("QUIT", BYE)])
        self.assertTrue(c.closed())
