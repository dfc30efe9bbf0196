#!/usr/bin/env python3
"""The environment of a run, as the README's host section states it.

- SSLKEYLOGFILE never gets a file: not in the sandbox (whole exchanges with
  the local fake), not in the shipped plug-in (a TLS handshake with a local
  server that poses as api.twilio.com, reached through a local proxy).
- The proxy variables are read: each one alone sends the call through the
  proxy (CONNECT api.twilio.com:443).
- SSL_CERT_FILE, SSL_CERT_DIR and CURL_CA_BUNDLE have no effect: naming a
  CA that signed the local server's certificate does not make the plug-in
  trust it; it trusts the system's store only.
- The variables a run reads (seen by a preloaded getenv, with the object
  that asked): none by the plug-in's own code; each library's within the
  names and families that the README's table gives for that library, every
  exact name of the table read; and SSLKEYLOGFILE already gone when libcurl
  looks for it. A library's update may read a new variable of its family.

Nothing leaves the machine: every call goes to the local proxy.
"""
import http.client
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

NOW = harness.NOW
REQUEST = json.dumps({
    "work": [{"instruction": "account"}],
    "connections": {"twilio": {"fields": {"accountSid": "AC00000000000000000000000000000001",
                                          "apiKeySid": "SK00000000000000000000000000000002",
                                          "apiKeySecret": "environment-test-secret"}}},
})
UNREACHABLE = "Could not reach api.twilio.com; try again later. Nothing was sent."


class FakeTwilioHost:
    """A TLS server with a certificate for api.twilio.com, and an HTTP proxy
    that tunnels every CONNECT to it. Records what each saw."""

    def __init__(self, scratch):
        self.cert = os.path.join(scratch, "cert.pem")
        key = os.path.join(scratch, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", key, "-out", self.cert, "-subj", "/CN=api.twilio.com",
                        "-addext", "subjectAltName=DNS:api.twilio.com"], check=True, capture_output=True)
        # SSL_CERT_DIR wants hashed names.
        self.certDir = os.path.join(scratch, "certs")
        os.mkdir(self.certDir)
        digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", self.cert], check=True,
                                capture_output=True, text=True).stdout.strip()
        os.symlink(self.cert, os.path.join(self.certDir, digest + ".0"))
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(self.cert, key)
        self.accepted = 0
        self.requests = []
        self.connects = []
        self.tls = self._listen()
        self.proxy = self._listen()
        for target in (self._serveTls, self._serveProxy):
            threading.Thread(target=target, daemon=True).start()

    @staticmethod
    def _listen():
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(16)
        return s

    def proxyUrl(self):
        return "http://127.0.0.1:%d" % self.proxy.getsockname()[1]

    def _serveTls(self):
        while True:
            conn, _ = self.tls.accept()
            self.accepted += 1
            try:
                with self.context.wrap_socket(conn, server_side=True) as s:
                    self.requests.append(s.recv(4096).split(b"\r\n", 1)[0].decode())
                    s.sendall(b"HTTP/1.1 500 Test\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            except (OSError, ssl.SSLError):
                conn.close()

    def _serveProxy(self):
        while True:
            client, _ = self.proxy.accept()
            head = b""
            while b"\r\n\r\n" not in head:
                piece = client.recv(1)
                if not piece:
                    break
                head += piece
            self.connects.append(head.split(b"\r\n", 1)[0].decode())
            upstream = socket.create_connection(self.tls.getsockname())
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        finally:
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass


def run(argv, env, request=REQUEST):
    """Exit status, the last line and standard error of a run with only PATH
    and the given variables."""
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    status, lines, err = harness.run(argv, request, env=dict(base, **env))
    return status, lines[-1] if lines else {}, err


# The libraries of the README's table, by the file names of their objects.
LIBRARIES = {"libcurl": "libcurl", "libcrypto": "OpenSSL", "libssl": "OpenSSL", "libgnutls": "GnuTLS",
             "libnettle": "Nettle", "libhogweed": "Nettle", "libp11-kit": "p11-kit"}


def library(obj):
    return LIBRARIES.get(obj.split(".so", 1)[0], obj)


def documented(source):
    """The rows of the README's table under "The environment", each as
    (variable names, the libraries that read them); a name ending in *
    stands for every name that begins so."""
    text = harness.section(harness.readme(source), "The environment", level=3)
    rows = [line.strip("|").split("|") for line in text.splitlines() if line.startswith("|")][2:]
    return [(re.findall(r"`([A-Za-z0-9_]+\*?)`", names), {lib.strip() for lib in readers.split("(")[0].split(",")})
            for names, readers, *_ in rows]


def matches(name, entry):
    return name.startswith(entry[:-1]) if entry.endswith("*") else name == entry


def read_variables(plugin, spy, host, scratch):
    """What a run through the proxy asks for: (object, name, set) triples."""
    log = os.path.join(scratch, "getenv.log")
    for proxy in ("https_proxy", "ALL_PROXY"):
        run([plugin], {proxy: host.proxyUrl(), "SSLKEYLOGFILE": os.path.join(scratch, "spy.keys"),
                       "LD_PRELOAD": spy, "GETENV_SPY_LOG": log})
    with open(log, encoding="utf-8") as f:
        lines = [line.split("\t", 1) for line in f.read().splitlines()]
    return {(obj, name.rstrip("="), name.endswith("=")) for obj, name in lines}


def misread(reads, rows, plugin):
    """The reads that the README's table does not allow: by the plug-in's own
    code, or by a library outside its rows."""
    own = os.path.basename(plugin)
    wrong = []
    for obj, name, _ in sorted(reads):
        if name == "SSLKEYLOGFILE" and library(obj) == "libcurl":
            continue
        allowed = obj != own and any(library(obj) in libs and any(matches(name, e) for e in names)
                                     for names, libs in rows)
        if not allowed:
            wrong.append(f"{obj}: {name}")
    return wrong


def main():
    args = harness.arguments(("--spy", "the preloaded getenv that lists the names asked for"))
    plugin = os.path.join(args.build, "twilio-plugin")
    sandbox = os.path.join(args.build, "twilio-sandbox")
    checks = harness.Checks()
    expect = checks.expect

    with tempfile.TemporaryDirectory() as scratch:
        # The sandbox: every exchange of the account command completes.
        keys = os.path.join(scratch, "sandbox.keys")
        status, result, err = run([sandbox, "--now", NOW, os.path.join(args.source, "examples", "account.json")],
                                  {"SSLKEYLOGFILE": keys}, request="")
        expect(f"sandbox: exit {status}, {result}, stderr {err!r}", status == 0 and result.get("ok") and not err)
        expect("sandbox: SSLKEYLOGFILE got a file", not os.path.exists(keys))

        host = FakeTwilioHost(scratch)

        # Each proxy variable alone sends the call through the proxy; the
        # handshake happens and fails (the certificate is no system CA's), and
        # no TLS secret is written.
        for name in ("https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            before = (len(host.connects), host.accepted)
            keys = os.path.join(scratch, name + ".keys")
            status, result, err = run([plugin], {name: host.proxyUrl(), "SSLKEYLOGFILE": keys})
            expect(f"{name}: the answer is {result}, stderr {err!r}",
                   status == 1 and result.get("error") == UNREACHABLE and not err)
            expect(f"{name}: the proxy saw {host.connects[before[0]:]}",
                   host.connects[before[0]:] == ["CONNECT api.twilio.com:443 HTTP/1.1"])
            expect(f"{name}: no TLS handshake began", host.accepted > before[1])
            expect(f"{name}: SSLKEYLOGFILE got a file", not os.path.exists(keys))

        # The control: a client that reads the CA file trusts the server.
        control = http.client.HTTPSConnection("127.0.0.1", host.proxy.getsockname()[1],
                                              context=ssl.create_default_context(cafile=host.cert))
        control.set_tunnel("api.twilio.com", 443)
        control.request("GET", "/control")
        expect("the control client did not get through", control.getresponse().status == 500)
        control.close()

        # The plug-in does not: SSL_CERT_FILE, SSL_CERT_DIR and CURL_CA_BUNDLE
        # have no effect.
        for name, value in (("SSL_CERT_FILE", host.cert), ("SSL_CERT_DIR", host.certDir),
                            ("CURL_CA_BUNDLE", host.cert)):
            requests = len(host.requests)
            status, result, err = run([plugin], {"https_proxy": host.proxyUrl(), name: value})
            expect(f"{name}: the answer is {result}", status == 1 and result.get("error") == UNREACHABLE)
            sent = [r for r in host.requests[requests:] if r]
            expect(f"{name}: the plug-in trusted the CA it names and sent {sent}", not sent)

        reads = read_variables(plugin, args.spy, host, scratch)
        rows = documented(args.source)
        wrong = misread(reads, rows, plugin)
        expect(f"a run reads variables the README does not allow: {wrong}", not wrong)
        exact = [e for names, _ in rows for e in names if not e.endswith("*")]
        unread = [e for e in exact if not any(name == e for _, name, _ in reads)]
        expect(f"the README names variables a run does not read: {unread}", exact and not unread)
        present = sorted(name for _, name, isSet in reads if isSet)
        expect(f"libcurl found SSLKEYLOGFILE set: {present}", "SSLKEYLOGFILE" not in present)

    return checks.finish(
        "SSLKEYLOGFILE gets no file; the variables read are the README's, by library; the CA variables have no effect")


if __name__ == "__main__":
    sys.exit(main())
