# FTPS (RFC 4217) with a self-signed certificate: AUTH TLS, PBSZ and PROT,
# protected data connections that must resume the control connection's
# session, --tls-required, broken handshakes, and real clients both ways.

import ftplib
import io
import itertools
import os
import random
import re
import socket
import ssl
import subprocess

from harness import CLIENT_WAIT, WAIT, ServerTest, certificate, client_context, content, run, user
from replies import LOGGED_IN, OK

CONTENT = random.Random(7).randbytes(3 * 1000 * 1000 + 7)
LFTP_TLS = "set cmd:fail-exit yes; set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:verify-certificate no; "


class ReusingFTP_TLS(ftplib.FTP_TLS):
    # ftplib's FTP_TLS with each data connection resuming the control
    # connection's TLS session, as the README shows.
    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size


class OrderedFTP_TLS(ReusingFTP_TLS):
    # The data connection made "early", with its TLS handshake, before the
    # command is sent (as Go's ftp package does), or "late", after it.
    order = "early"

    def ntransfercmd(self, cmd, rest=None):
        address = self.makepasv()
        if self.order == "late":
            self.putcmd(cmd)
        conn = socket.create_connection(address, timeout=self.timeout)
        if self.order == "late":
            self.getresp()
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        if self.order == "early":
            self.sendcmd(cmd)
        return conn, None


class TlsTest(ServerTest):
    def serve_tls(self, *extra):
        return self.serve(args=["--tls-cert", certificate()[0], "--tls-key", certificate()[1]] + list(extra),
                          users=[user("alice", "secret", max_connections=20)], max_connections=40,
                          files={"f.bin": CONTENT, "sub/small.txt": b"small"})

    def ftp(self, srv, kind=ReusingFTP_TLS, context=None, protect=True):
        ftp = kind(context=context or client_context())
        ftp.connect("127.0.0.1", srv.port, timeout=WAIT)
        self.addCleanup(ftp.close)
        ftp.login("alice", "secret")
        if protect:
            ftp.prot_p()
        return ftp

    def retr(self, ftp, name="f.bin"):
        received = io.BytesIO()
        ftp.retrbinary("RETR " + name, received.write)
        return received.getvalue()


class Protocol(TlsTest):
    def test_unusable_files_are_refused_before_anything_listens(self):
        cert, folder = certificate()[0], self.scratch()
        subprocess.run(["openssl", "genpkey", "-algorithm", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-out", os.path.join(folder, "other.pem")], check=True, capture_output=True)
        content(os.path.join(folder, "garbage.pem"), "not a certificate\n")
        for arguments, named in ((["--tls-cert", "missing.pem"], "missing.pem"), (["--tls-cert", "garbage.pem"], "garbage.pem"),
                                 (["--tls-cert", cert], "cert.pem: holds no private key"),
                                 (["--tls-cert", cert, "--tls-key", "other.pem"], "other.pem"), (["--tls-required"], "--tls-cert"),
                                 (["--tls-implicit-ports", "990"], "--tls-cert")):
            done = run(*arguments, cwd=folder)
            self.assertEqual((done.returncode, done.stdout), (2, b""), arguments)
            self.assertIn(named.encode(), done.stderr.splitlines()[0], done.stderr)

    def test_commands_around_auth(self):
        c = self.connect(self.serve_tls())
        c.talk([("PBSZ 0", "503 Send AUTH TLS first."), ("PROT P", "503 Send AUTH TLS first."),
                ("AUTH KERBEROS", "504 AUTH type not supported: use AUTH TLS."),
                ("CCC", "534 CCC refused: the control connection stays encrypted."), ("AUTH tls", "234 AUTH TLS successful.")])
        c.sock = client_context().wrap_socket(c.sock)
        c.talk([("AUTH TLS", "503 TLS is already on."), ("PBSZ 0", "200 PBSZ=0"), ("PROT S", "536 PROT level not supported."),
                ("PROT X", "504 PROT level unknown: use P or C."), ("PROT C", "200 PROT now Clear."),
                ("PROT P", "200 PROT now Private."), ("USER alice", "331 Password required for alice"),
                ("PASS secret", LOGGED_IN)])
        feat = self.connect(self.serve_tls("--extensions")).cmd("FEAT")
        self.assertTrue(feat.endswith(" AUTH TLS\r\n PBSZ\r\n PROT\r\n211 End\r\n"), feat)

    def test_tls_required(self):
        srv = self.serve_tls("--tls-required")
        self.connect(srv).talk([(line, "530 Log in over TLS: send AUTH TLS first.") for line in ("USER alice", "PASS secret")])
        ftp = self.ftp(srv, protect=False)
        for command in ("LIST", "RETR f.bin", "STOR x"):
            with self.assertRaisesRegex(ftplib.error_perm, "^521 Data connections must be protected: send PROT P.$"):
                ftp.transfercmd(command)
        self.assertTrue(ftp.sendcmd("PASV").startswith("227"))  # setting one up is allowed

    def test_broken_handshakes_transfers_and_new_sessions_leave_the_server_serving(self):
        srv = self.serve_tls()
        for sent in (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", b"USER alice\r\nPASS secret\r\n" * 10):
            c = self.connect(srv)  # half a ClientHello, then gone; or clear text where a handshake belongs
            c.cmd("AUTH TLS")
            c.send(sent)
            if sent.startswith(b"USER"):
                self.assertTrue(c.closed())
            c.close()
        ftp = self.ftp(srv)
        ftp.transfercmd("RETR f.bin").close()
        ftp.close()
        srv.wait_field("server", 0, "OnlineConnections", 0)
        self.assertEqual(srv.field("user", 0, "OnlineConnections"), 0)
        self.assertRegex(srv.output(), rb"TLS handshake failed on \d+ from 127\.0\.0\.1 port \d+: ")
        self.assertRegex(srv.output(), rb"FTPS is on: certificate /CN=localhost, valid until \w{3} +\d+ [\d:]+ \d{4} GMT\.\n")
        self.assertEqual(self.retr(self.ftp(srv)), CONTENT)
        # ftplib's own client starts a new session per data connection: refused, unless allowed.
        ftp = self.ftp(srv, kind=ftplib.FTP_TLS)
        with self.assertRaisesRegex(ftplib.error_perm, "^522 Data connection must reuse the control connection's TLS session.$"):
            self.retr(ftp)
        self.assertEqual(self.retr(self.ftp(self.serve_tls("--tls-allow-new-data-sessions"), kind=ftplib.FTP_TLS)), CONTENT)

    def test_a_data_connection_resuming_another_clients_session_is_refused(self):
        srv = self.serve_tls()
        victim, attacker = self.ftp(srv), self.connect(srv)
        attacker.cmd("AUTH TLS")  # no login needed
        context = client_context()
        attacker.sock = context.wrap_socket(attacker.sock)
        attacker.talk([("PBSZ 0", "200 PBSZ=0")])  # its session tickets have arrived
        for command in ("RETR f.bin", "STOR f.bin"):
            stolen = context.wrap_socket(socket.create_connection(ftplib.parse227(victim.sendcmd("PASV")), timeout=WAIT),
                                         session=attacker.sock.session, do_handshake_on_connect=False)
            self.addCleanup(stolen.close)
            victim.putcmd(command)  # the attacker's connection was there first
            self.assertTrue(victim.getresp().startswith("150"))
            stolen.do_handshake()
            self.assertTrue(stolen.session_reused)
            with self.assertRaisesRegex(ftplib.error_perm, "^522 "):
                victim.getresp()
            self.assertEqual(stolen.recv(1 << 20), b"")
        self.assertEqual(self.retr(victim), CONTENT)
        # Its own session is recognised also when resumed by its id under TLS 1.2.
        self.assertEqual(self.retr(self.ftp(srv, context=client_context(ssl.TLSVersion.TLSv1_2)), "sub/small.txt"), b"small")

    def test_data_connections_made_before_or_after_the_command_in_both_protections(self):
        srv = self.serve_tls()
        for order, protect in itertools.product(("early", "late"), (True, False)):
            with self.subTest(order=order, protect=protect):
                ftp = self.ftp(srv, kind=OrderedFTP_TLS, protect=protect)
                ftp.order = order
                ftp.storbinary("STOR up.bin", io.BytesIO(CONTENT))
                listing = []
                ftp.retrlines("LIST sub", listing.append)
                self.assertEqual((self.retr(ftp, "up.bin"), any("small.txt" in line for line in listing)), (CONTENT, True))
        # A stranger's early connection to the passive port is turned away at once; the client's is still taken.
        ftp = self.ftp(srv)
        address = ftp.makepasv()
        stranger = socket.create_connection(address, source_address=("127.0.0.5", 0), timeout=WAIT)
        self.addCleanup(stranger.close)
        self.assertEqual(stranger.recv(1), b"")
        own = ftp.context.wrap_socket(socket.create_connection(address, timeout=WAIT), session=ftp.sock.session)
        self.assertEqual((ftp.sendcmd("RETR sub/small.txt")[:3], own.recv(100), ftp.voidresp()[:3]), ("150", b"small", "226"))

    def test_with_the_extensions_a_silent_connection_hears_why_it_is_dropped(self):
        # Plain and under TLS; the default mode's silence is the idle test's.
        srv = self.serve_tls("--extensions", "--idle-timeout", "10")
        plain = ftplib.FTP()
        plain.connect("127.0.0.1", srv.port, timeout=WAIT)
        self.addCleanup(plain.close)
        plain.login("alice", "secret")
        clients = (plain, self.ftp(srv, protect=False))
        srv.wait_for(re.compile(rb"(421 Timeout\.\r\n[^\0]*){2}"), timeout=15)
        for ftp in clients:
            with self.assertRaisesRegex(ftplib.error_temp, "^421 Timeout.$"):
                ftp.voidcmd("NOOP")

    def test_implicit_ftps_with_curl_lftp_and_ftplib(self):
        self.local = self.scratch()
        self.local_file("up.bin", CONTENT)
        srv = self.serve_tls("--extensions", "--tls-implicit-ports", "1,{port}")
        url = "ftps://alice:secret@127.0.0.1:%d/" % srv.port
        curl = ["curl", "-sS", "-k", "--max-time", str(CLIENT_WAIT)]
        self.run_client(*curl, "-o", "got.bin", url + "f.bin")
        self.run_client(*curl, "-T", "up.bin", url + "curl.bin")
        self.run_client("lftp", "-u", "alice,secret", "-e", "set ssl:verify-certificate no; get f.bin -o lftp.bin; bye",
                        "ftps://127.0.0.1:%d" % srv.port)
        self.assertEqual([self.local_file("got.bin"), srv.read("curl.bin"), self.local_file("lftp.bin")], [CONTENT] * 3)
        self.assertIn(b"--tls-implicit-ports: no server listens on port 1.\n", srv.output())
        # ftplib on an implicit port: TLS before the greeting, AUTH refused, data protected without PROT P.
        ftp = ReusingFTP_TLS(context=client_context())
        ftp.sock = ftp.context.wrap_socket(socket.create_connection(("127.0.0.1", srv.port), timeout=WAIT))
        ftp.af, ftp.host, ftp.file = ftp.sock.family, "127.0.0.1", ftp.sock.makefile("r", encoding=ftp.encoding)
        self.addCleanup(ftp.close)
        self.assertEqual(ftp.getresp(), "220 Welcome!")
        ftp.login("alice", "secret")
        ftp._prot_p = True
        with self.assertRaisesRegex(ftplib.error_perm, "^503 TLS is already on.$"):
            ftp.sendcmd("AUTH TLS")
        self.assertEqual(self.retr(ftp), CONTENT)

    def test_curl_lftp_and_ftplib_both_ways(self):
        self.local = self.scratch()
        self.local_file("up.bin", CONTENT)
        for extra in ((), ("--extensions",)):
            srv = self.serve_tls(*extra)
            url = "ftp://alice:secret@127.0.0.1:%d/" % srv.port
            # Debian 12's curl (7.88) speaks TLS on passive data connections only: its active
            # mode reads the data connection in clear text, against any server (fixed in curl 8).
            curl = ["curl", "-sS", "--ssl-reqd", "-k", "--max-time", str(CLIENT_WAIT)] + ([] if extra else ["--disable-epsv"])
            self.run_client(*curl, "-o", "got.bin", url + "f.bin")
            self.run_client(*curl, "-T", "up.bin", url + "curl.bin")
            for script in ("put up.bin -o lftp.bin", "set ftp:passive-mode off; get -e lftp.bin -o back.bin"):
                self.run_client("lftp", "-u", "alice,secret", "-p", str(srv.port), "-e", LFTP_TLS + script + "; bye", "127.0.0.1")
            self.assertEqual([self.local_file("got.bin"), srv.read("curl.bin"), srv.read("lftp.bin"),
                              self.local_file("back.bin")], [CONTENT] * 4)
            for passive in (True, False):
                ftp = self.ftp(srv)
                ftp.set_pasv(passive)
                ftp.storbinary("STOR ftplib.bin", io.BytesIO(CONTENT))
                self.assertEqual(self.retr(ftp, "ftplib.bin"), CONTENT)
                lines = []
                ftp.dir("sub", lines.append)
                self.assertTrue(any(line.endswith(" small.txt") for line in lines), lines)
                self.assertEqual(ftp.voidcmd("NOOP") + "\r\n", OK)
