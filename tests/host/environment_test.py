#!/usr/bin/env python3
"""The environment of a run, as the README's host section states it.

- SSLKEYLOGFILE never gets a file: not in the sandbox (whole exchanges with
  the local fake), not in the shipped plug-in (a TLS handshake with a local
  server that poses as api.twilio.com, reached through a local proxy).
- The proxy variables are read: each one alone sends the call through the
  proxy (CONNECT api.twilio.com:443).
- SSL_CERT_FILE and SSL_CERT_DIR are not read: naming a CA that signed the
  local server's certificate does not make the plug-in trust it; it trusts
  the system's store only.

Nothing leaves the machine: every call goes to the local proxy.
"""
import argparse
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

NOW = "2026-12-19T00:00:00Z"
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
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    done = subprocess.run(argv, input=request.encode(), env=dict(base, **env), capture_output=True, timeout=120)
    lines = done.stdout.decode().splitlines()
    return done.returncode, json.loads(lines[-1]) if lines else {}, done.stderr.decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    plugin = os.path.join(args.build, "twilio-plugin")
    sandbox = os.path.join(args.build, "twilio-sandbox")
    failures = []

    def expect(what, ok):
        if not ok:
            failures.append(what)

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

        # The plug-in does not: SSL_CERT_FILE and SSL_CERT_DIR are not read.
        for name, value in (("SSL_CERT_FILE", host.cert), ("SSL_CERT_DIR", host.certDir)):
            requests = len(host.requests)
            status, result, err = run([plugin], {"https_proxy": host.proxyUrl(), name: value})
            expect(f"{name}: the answer is {result}", status == 1 and result.get("error") == UNREACHABLE)
            sent = [r for r in host.requests[requests:] if r]
            expect(f"{name}: the plug-in trusted the CA it names and sent {sent}", not sent)

    if failures:
        print("\n".join(failures))
        return 1
    print("SSLKEYLOGFILE gets no file; the proxy variables are read; SSL_CERT_FILE and SSL_CERT_DIR are not")
    return 0


if __name__ == "__main__":
    sys.exit(main())
