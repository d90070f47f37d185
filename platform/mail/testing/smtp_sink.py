"""A loopback SMTP sink for tests, on aiosmtpd.

smtp_sink.py FOLDER [--tls CERT KEY] [--auth USER PASSWORD]

Listens on 127.0.0.1 at a free port and prints "PORT n" once it accepts connections. Every mail
received becomes two files in FOLDER: NNNN.eml (the data as received) and then NNNN.meta, lines
of "from ADDRESS", "rcpt ADDRESS" (one per recipient), "login USER" when the client logged in,
"tls 1" when the session ran over TLS. With --tls the server offers STARTTLS; with --auth it
offers a login (only over TLS) and accepts only the given user and password.
"""

import asyncio
import logging
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%04d" % self.count)
        content = envelope.original_content or envelope.content
        if isinstance(content, str):
            content = content.encode("utf-8")
        with open(base + ".eml", "wb") as f:
            f.write(content)
        lines = ["from " + (envelope.mail_from or "")]
        lines += ["rcpt " + r for r in envelope.rcpt_tos]
        if session.auth_data:
            lines.append("login " + session.auth_data)
        if session.ssl is not None:
            lines.append("tls 1")
        with open(base + ".tmp", "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(base + ".tmp", base + ".meta")
        return "250 Message accepted"


def main():
    # aiosmtpd warns about its own legacy attribute at every login.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    args = sys.argv[1:]
    folder = args[0]
    cert = key = user = password = None
    i = 1
    while i < len(args):
        if args[i] == "--tls":
            cert, key = args[i + 1], args[i + 2]
        elif args[i] == "--auth":
            user, password = args[i + 1], args[i + 2]
        else:
            sys.exit("unknown option " + args[i])
        i += 3

    context = None
    if cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        if (
            isinstance(auth_data, LoginPassword)
            and auth_data.login.decode() == user
            and auth_data.password.decode() == password
        ):
            return AuthResult(success=True, auth_data=user)
        return AuthResult(success=False, handled=False)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Sink(folder)

    def factory():
        return SMTP(
            handler,
            hostname="localhost",
            tls_context=context,
            require_starttls=False,
            auth_required=bool(user),
            auth_require_tls=True,
            authenticator=authenticator if user else None,
            loop=loop,
        )

    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
