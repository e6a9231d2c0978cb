#!/usr/bin/python3
"""A mail receiver on 127.0.0.1 for the e-mail channel's tests: STARTTLS required before any
login or mail, AUTH (PLAIN or LOGIN) against one user and password, and every accepted message
written to <out>/msg-<n>.eml with its envelope in <out>/msg-<n>.env. Each login attempt adds a
line to <out>/auth.log. It makes its own certificate for 127.0.0.1 (openssl) and prints
"READY <port> <certificate file>" once it accepts connections; it ends when stdin closes."""

import argparse
import logging
import os
import socket
import ssl
import subprocess
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--implicit-tls", action="store_true")
    args = ap.parse_args()
    # The server's own log (session errors the tests cause on purpose) stays out of the test output.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)

    cert = os.path.join(args.out, "server.pem")
    key = os.path.join(args.out, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

    counter = {"n": 0}
    lock = threading.Lock()

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        with open(os.path.join(args.out, "auth.log"), "a") as f:
            f.write("%s %s\n" % (mechanism, "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            with lock:
                counter["n"] += 1
                n = counter["n"]
            base = os.path.join(args.out, "msg-%d" % n)
            with open(base + ".env", "w") as f:
                f.write("from %s\n" % envelope.mail_from)
                for r in envelope.rcpt_tos:
                    f.write("to %s\n" % r)
                f.write("tls %s\n" % ("yes" if session.ssl is not None else "no"))
            with open(base + ".eml.tmp", "wb") as f:
                f.write(envelope.original_content or envelope.content)
            os.rename(base + ".eml.tmp", base + ".eml")
            return "250 OK"

    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    if args.implicit_tls:
        controller = Controller(Handler(), hostname="127.0.0.1", port=port, ssl_context=context,
                                authenticator=authenticate, auth_require_tls=True)
    else:
        controller = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=context,
                                require_starttls=True, authenticator=authenticate, auth_require_tls=True)
    controller.start()
    print("READY %d %s" % (port, cert), flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
