# FTPS (RFC 4217) with a self-signed certificate: AUTH TLS, PBSZ and PROT,
# protected data connections that must resume the control connection's
# session, --tls-required, broken handshakes, and real clients both ways.

import ftplib
import io
import os
import random
import shutil
import socket
import ssl
import subprocess
import tempfile
import unittest

from harness import BINARY, CLIENT_WAIT, ServerTest, WAIT, certificate, user

CONTENT = random.Random(7).randbytes(3 * 1000 * 1000 + 7)


class ReusingFTP_TLS(ftplib.FTP_TLS):
    # ftplib's FTP_TLS with each data connection resuming the control
    # connection's TLS session, as the README shows.
    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size


def client_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class TlsTest(ServerTest):
    def serve_tls(self, *extra, **options):
        cert, key = certificate()
        return self.serve(args=["--tls-cert", cert, "--tls-key", key] + list(extra),
                          users=[user("alice", "secret", max_connections=20)], max_connections=40,
                          files={"f.bin": CONTENT, "sub/small.txt": b"small"}, **options)

    def ftp(self, srv, kind=ReusingFTP_TLS):
        ftp = kind(context=client_context())
        ftp.connect("127.0.0.1", srv.port, timeout=WAIT)
        self.addCleanup(ftp.close)
        ftp.login("alice", "secret")
        ftp.prot_p()
        return ftp


class Start(unittest.TestCase):
    def test_unusable_files_are_refused_before_anything_listens(self):
        cert, key = certificate()
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        other_key = os.path.join(folder, "other.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-out", other_key], check=True, capture_output=True)
        garbage = os.path.join(folder, "garbage.pem")
        with open(garbage, "w") as f:
            f.write("not a certificate\n")
        for arguments, named in ((["--tls-cert", os.path.join(folder, "missing.pem")], "missing.pem"),
                                 (["--tls-cert", garbage], "garbage.pem"),
                                 (["--tls-cert", cert], "cert.pem: holds no private key"),
                                 (["--tls-cert", cert, "--tls-key", other_key], "other.pem"),
                                 (["--tls-required"], "--tls-cert")):
            done = subprocess.run([BINARY] + arguments, capture_output=True, timeout=WAIT, cwd=folder)
            self.assertEqual((done.returncode, done.stdout), (2, b""), arguments)
            self.assertIn(named.encode(), done.stderr.splitlines()[0], done.stderr)


class Protocol(TlsTest):
    def test_commands_around_auth(self):
        srv = self.serve_tls()
        c = self.connect(srv)
        for line, reply in (("PBSZ 0", "503 Send AUTH TLS first."), ("PROT P", "503 Send AUTH TLS first."),
                            ("AUTH KERBEROS", "504 AUTH type not supported: use AUTH TLS."),
                            ("CCC", "534 CCC refused: the control connection stays encrypted."),
                            ("AUTH tls", "234 AUTH TLS successful.")):
            self.assertEqual(c.cmd(line), reply + "\r\n", line)
        c.sock = client_context().wrap_socket(c.sock)
        for line, reply in (("AUTH TLS", "503 TLS is already on."), ("PBSZ 0", "200 PBSZ=0"),
                            ("PROT S", "536 PROT level not supported."), ("PROT X", "504 PROT level unknown: use P or C."),
                            ("PROT C", "200 PROT now Clear."), ("PROT P", "200 PROT now Private."),
                            ("USER alice", "331 Password required for alice"), ("PASS secret", "230 User successfully logged in.")):
            self.assertEqual(c.cmd(line), reply + "\r\n", line)
        plain = self.connect(self.serve_tls("--extensions"))
        plain.send("FEAT\r\n")
        feat = b"".join(plain.line() for _ in range(14))
        self.assertTrue(feat.endswith(b" AUTH TLS\r\n PBSZ\r\n PROT\r\n211 End\r\n"), feat)

    def test_tls_required(self):
        srv = self.serve_tls("--tls-required")
        c = self.connect(srv)
        for line in ("USER alice", "PASS secret"):
            self.assertEqual(c.cmd(line), "530 Log in over TLS: send AUTH TLS first.\r\n", line)
        ftp = ReusingFTP_TLS(context=client_context())
        ftp.connect("127.0.0.1", srv.port, timeout=WAIT)
        self.addCleanup(ftp.close)
        ftp.login("alice", "secret")
        ftp.prot_c()
        for command in ("LIST", "RETR f.bin", "STOR x"):
            with self.assertRaises(ftplib.error_perm) as refused:
                ftp.transfercmd(command)
            self.assertEqual(str(refused.exception), "521 Data connections must be protected: send PROT P.")
        self.assertTrue(ftp.sendcmd("PASV").startswith("227"))  # setting one up is allowed

    def test_a_data_connection_that_does_not_resume_the_session_is_refused(self):
        srv = self.serve_tls()
        ftp = self.ftp(srv, kind=ftplib.FTP_TLS)  # ftplib's own: a new session per data connection
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.retrbinary("RETR f.bin", lambda data: None)
        self.assertEqual(str(refused.exception), "522 Data connection must reuse the control connection's TLS session.")
        allowed = self.serve_tls("--tls-allow-new-data-sessions")
        received = io.BytesIO()
        self.ftp(allowed, kind=ftplib.FTP_TLS).retrbinary("RETR f.bin", received.write)
        self.assertEqual(received.getvalue(), CONTENT)

    def test_broken_handshakes_and_transfers_leave_the_server_serving(self):
        srv = self.serve_tls()
        vanishing = self.connect(srv)
        vanishing.cmd("AUTH TLS")
        vanishing.send(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")  # half a ClientHello, then gone
        vanishing.close()
        garbage = self.connect(srv)
        garbage.cmd("AUTH TLS")
        garbage.send(b"USER alice\r\nPASS secret\r\n" * 10)
        self.assertTrue(garbage.closed())
        ftp = self.ftp(srv)
        data = ftp.transfercmd("RETR f.bin")
        data.recv(1000)
        data.close()
        ftp.close()
        srv.wait_field("server", 0, "OnlineConnections", 0)
        self.assertEqual(srv.field("user", 0, "OnlineConnections"), 0)
        self.assertRegex(srv.output(), rb"TLS handshake failed on \d+ from 127\.0\.0\.1 port \d+: ")
        self.assertRegex(srv.output(), rb"FTPS is on: certificate /CN=localhost, valid until \w{3} +\d+ [\d:]+ \d{4} GMT\.\n")
        received = io.BytesIO()
        self.ftp(srv).retrbinary("RETR f.bin", received.write)
        self.assertEqual(received.getvalue(), CONTENT)


class StolenDataConnection(TlsTest):
    def test_a_data_connection_resuming_another_clients_session_is_refused(self):
        srv = self.serve_tls()
        victim = self.ftp(srv)
        attacker = self.connect(srv)
        attacker.cmd("AUTH TLS")  # no login needed
        context = client_context()
        attacker.sock = context.wrap_socket(attacker.sock)
        attacker.cmd("PBSZ 0")  # its session tickets have arrived
        for command in ("RETR f.bin", "STOR f.bin"):
            host, port = ftplib.parse227(victim.sendcmd("PASV"))
            stolen = context.wrap_socket(socket.create_connection((host, port), timeout=WAIT),
                                         session=attacker.sock.session, do_handshake_on_connect=False)
            self.addCleanup(stolen.close)
            victim.putcmd(command)  # the attacker's connection was there first
            self.assertTrue(victim.getresp().startswith("150"))
            stolen.do_handshake()
            self.assertTrue(stolen.session_reused)
            with self.assertRaises(ftplib.error_perm) as refused:
                victim.getresp()
            self.assertTrue(str(refused.exception).startswith("522 "), command)
            self.assertIn(stolen.recv(1 << 20) if command.startswith("RETR") else b"", (b"",))
        received = io.BytesIO()
        victim.retrbinary("RETR f.bin", received.write)
        self.assertEqual(received.getvalue(), CONTENT)
        # Its own session is recognised also when resumed by its id under TLS 1.2.
        context = client_context()
        context.maximum_version, context.options = ssl.TLSVersion.TLSv1_2, context.options | ssl.OP_NO_TICKET
        older = ReusingFTP_TLS(context=context)
        older.connect("127.0.0.1", srv.port, timeout=WAIT)
        self.addCleanup(older.close)
        older.login("alice", "secret")
        older.prot_p()
        small = io.BytesIO()
        older.retrbinary("RETR sub/small.txt", small.write)
        self.assertEqual(small.getvalue(), b"small")


class Clients(TlsTest):
    def setUp(self):
        self.local_folder()
        self.write_local("up.bin", CONTENT)

    def test_curl_lftp_and_ftplib_both_ways(self):
        for extra in ((), ("--extensions",)):
            srv = self.serve_tls(*extra)
            url = "ftp://alice:secret@127.0.0.1:%d/" % srv.port
            # Debian 12's curl (7.88) speaks TLS on passive data connections only: its active
            # mode reads the data connection in clear text, against any server (fixed in curl 8).
            for mode in (["--disable-epsv"],) if not extra else ([],):
                curl = ["curl", "-sS", "--ssl-reqd", "-k", "--max-time", str(CLIENT_WAIT)] + mode
                self.run_client(*curl, "-o", "got.bin", url + "f.bin")
                self.assertEqual(self.read_local("got.bin"), CONTENT, (extra, mode))
                self.run_client(*curl, "-T", "up.bin", url + "curl.bin")
                self.assertEqual(srv.read("curl.bin"), CONTENT)
            self.run_client("lftp", "-u", "alice,secret", "-p", str(srv.port), "-e",
                            "set cmd:fail-exit yes; set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                            "set ssl:verify-certificate no; put up.bin -o lftp.bin; bye", "127.0.0.1")
            self.assertEqual(srv.read("lftp.bin"), CONTENT)
            self.run_client("lftp", "-u", "alice,secret", "-p", str(srv.port), "-e",
                            "set cmd:fail-exit yes; set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                            "set ssl:verify-certificate no; set ftp:passive-mode off; get lftp.bin -o back.bin; bye",
                            "127.0.0.1")
            self.assertEqual(self.read_local("back.bin"), CONTENT)
            os.unlink(os.path.join(self.local, "back.bin"))
            for passive in (True, False):
                ftp = self.ftp(srv)
                ftp.set_pasv(passive)
                ftp.storbinary("STOR ftplib.bin", io.BytesIO(CONTENT))
                received = io.BytesIO()
                ftp.retrbinary("RETR ftplib.bin", received.write)
                self.assertEqual(received.getvalue(), CONTENT)
                lines = []
                ftp.dir("sub", lines.append)
                self.assertTrue(any(line.endswith(" small.txt") for line in lines), lines)
                ftp.quit()


if __name__ == "__main__":
    unittest.main()
