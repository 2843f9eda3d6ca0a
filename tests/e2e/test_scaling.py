# Beyond one server: behind a load balancer, a connection from a trusted proxy
# begins with a PROXY protocol header (version 1 or 2) naming the client, who
# is then the client everywhere (the address limit, the logs, the PORT and
# passive checks); and the metrics Prometheus scrapes.

import json
import os
import re
import struct
import subprocess

from harness import CLIENT_WAIT, TOP, WAIT, ServerTest, content, free_port, listening, wait_until
from replies import COMPLETE, LIST_START

# Prometheus's own parser (Debian's python3-prometheus-client), each sample as [name, labels, value].
PARSE = ("import sys, json; from prometheus_client.parser import text_string_to_metric_families as families; "
         "print(json.dumps([[s.name, s.labels, s.value] for f in families(sys.stdin.read()) for s in f.samples]))")
V2_LOCAL = b"\r\n\r\n\x00\r\nQUIT\n\x20\x00\x00\x00"  # a health check


def v2(address, port):
    return b"\r\n\r\n\x00\r\nQUIT\n\x21\x11\x00\x0c" + bytes(address + [127, 0, 0, 1]) + struct.pack("!HH", port, 21)


class ProxyProtocol(ServerTest):
    def test_the_header_names_the_client_everywhere(self):
        auth = os.path.join(self.scratch(), "auth.log")
        srv = self.serve(args=["--proxy-protocol", "127.0.0.0/30", "--max-per-address", "1", "--auth-log", auth,
                               "--verbose"], max_connections=20)
        replies = []
        for header in (b"PROXY TCP4 203.0.113.7 127.0.0.1 5555 21\r\n", v2([198, 51, 100, 9], 4242),
                       b"PROXY TCP4 203.0.113.7 127.0.0.1 6666 21\r\n", V2_LOCAL, b"USER alice\r\n"):
            c = self.connect(srv, greet=False)
            c.send(header)
            try:
                replies.append(c.line())
            except (AssertionError, ConnectionResetError):
                replies.append(b"closed")
        self.assertEqual(replies, [b"220 Welcome!\r\n"] * 2 + [b"421 Too many connections from your address.\r\n"]
                         + [b"closed"] * 2)  # the limit counts the client; no header, or a health check: not a word
        self.assertEqual(self.connect(srv, source="127.0.0.5").greeting, b"220 Welcome!\r\n")  # untrusted: no header read
        c = self.connect(srv, greet=False)
        c.send(b"PROXY TCP4 192.0.2.1 127.0.0.1 7777 21\r\n")
        c.line()
        c.login("alice", "secret").talk([("PORT 127,0,0,1,200,1", "500 Illegal PORT command.")])  # not the client's
        data = c.pasv()  # from the balancer's address: a passive data connection names the client too
        data.sendall(b"PROXY TCP4 192.0.2.1 127.0.0.1 7778 21\r\n")
        self.assertEqual(c.transfer("LIST", via=data)[1], LIST_START + COMPLETE)
        srv.wait_for(re.compile(rb"Connection \d+ from 203\.0\.113\.7 port 5555\n"))
        self.assertRegex(content(auth).decode(), r"login ok for user alice from 192\.0\.2\.1 port 7777\n")

    def test_metrics_move_as_clients_log_in_transfer_and_fail(self):
        port = free_port()
        srv = self.serve(args=["--metrics", "127.0.0.1:%d" % port], files={"a.bin": b"x" * 1000})
        self.connect(srv).login("alice", "secret").transfer("RETR a.bin")
        self.connect(srv).talk([("USER alice", "331 Password required for alice"),
                                ("PASS wrong", "530 Not logged in, user or password incorrect.")])
        url = "http://127.0.0.1:%d/" % port
        text = subprocess.run(["curl", "-sS", url + "metrics"], capture_output=True, check=True, timeout=30).stdout
        parsed = subprocess.run(["/usr/bin/python3", "-c", PARSE], input=text, capture_output=True, check=True, timeout=30)
        samples = {(name, tuple(sorted(labels.items()))): value for name, labels, value in json.loads(parsed.stdout)}
        for (name, labels), value in {("vostrine_connections_total", ()): 2, ("vostrine_logins_total", (("result", "ok"),)): 1,
                                      ("vostrine_logins_total", (("result", "failed"),)): 1,
                                      ("vostrine_commands_total", (("command", "RETR"),)): 1,
                                      ("vostrine_transfers_total", (("direction", "download"), ("result", "complete"))): 1,
                                      ("vostrine_transfer_bytes_total", (("direction", "download"),)): 1000}.items():
            self.assertEqual(samples[(name, labels)], value, name)
        self.assertTrue(samples[("process_resident_memory_bytes", ())] > 0 and samples[("vostrine_threads", ())] > 1)
        self.assertEqual(subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url + "other"],
                                        capture_output=True, timeout=30).stdout, b"404")

    def test_two_instances_behind_haproxy_on_one_root(self):
        # The balancer on 127.0.0.1, the instances on 127.0.0.2 and .3, the client on 127.0.0.9.
        # Ports below the ephemeral range, where free_port() hands out none to tests running beside this one.
        shared, self.local, low = self.scratch(), self.scratch(), 20000 + os.getpid() * 13 % 10000
        front = low + 20
        instances = []
        for i, address in enumerate(("127.0.0.2", "127.0.0.3")):
            auth = os.path.join(self.scratch(), "auth.log")
            # ./config reads a line that begins with "/" as a comment: each root is a link to the shared one.
            share = lambda work: (os.rmdir(os.path.join(work, "root")), os.symlink(shared, os.path.join(work, "root")))
            instances.append((self.serve(prepare=share, args=[
                "--listen", address, "--proxy-protocol", "127.0.0.1", "--passive-address", "127.0.0.1", "--max-per-address",
                "1", "--passive-ports", "%d-%d" % (low + 10 * i, low + 10 * i + 9), "--auth-log", auth]), address, auth))
        # The shipped layout, moved onto loopback.
        config = content(os.path.join(TOP, "contrib", "haproxy.cfg")).decode()
        for shipped, here in (("192.0.2.10:21", "127.0.0.1:%d" % front), ("50000-50099", "%d-%d" % (low, low + 19)),
                              ("192.0.2.10", "127.0.0.1"), ("10.0.0.11:21", "127.0.0.2:%d" % instances[0][0].port),
                              ("10.0.0.12:21", "127.0.0.3:%d" % instances[1][0].port), ("10.0.0.11", "127.0.0.2"),
                              ("10.0.0.12", "127.0.0.3"), ("50000:50049", "%d:%d" % (low, low + 9)),
                              ("50050:50099", "%d:%d" % (low + 10, low + 19))):
            config = config.replace(shipped, here)
        config = content(os.path.join(self.scratch(), "haproxy.cfg"), config)
        haproxy = subprocess.Popen(["haproxy", "-db", "-f", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(haproxy.wait, WAIT)
        self.addCleanup(haproxy.terminate)
        wait_until(lambda: listening(front) or haproxy.poll() is not None, what="haproxy")
        self.assertIsNone(haproxy.poll(), "haproxy did not start")
        url = "ftp://alice:secret@127.0.0.1:%d/" % front
        up = content(os.path.join(self.local, "up.bin"), os.urandom(300000))
        self.run_client("curl", "-sS", "--interface", "127.0.0.9", "--max-time", str(CLIENT_WAIT), "-T", up, url + "up.bin")
        self.run_client("lftp", "-u", "alice,secret", "-p", str(front), "-e", "set cmd:fail-exit yes; set net:socket-bind-ipv4 "
                        "127.0.0.9; get up.bin -o back.bin; bye", "127.0.0.1")
        self.assertEqual(self.local_file("back.bin"), content(up))  # uploaded through one instance, back through the other
        for _, _, auth in instances:
            self.assertRegex(content(auth).decode(), r"login ok for user alice from 127\.0\.0\.9 port \d+\n")
        held = [self.connect(front, source="127.0.0.9") for _ in range(2)]  # one each: the limit is the client's
        self.assertEqual(self.connect(front, source="127.0.0.9", greet=False).line(), b"421 Too many connections from your address.\r\n")
        direct = self.connect(instances[0][0], host=instances[0][1], greet=False)  # from the trusted address, no header
        direct.send("USER alice\r\n")
        self.assertTrue(direct.closed() and direct.pending == b"" and len(held) == 2)
