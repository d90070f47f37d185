"""A loopback FTP server for tests, on pyftpdlib.

ftp_server.py ROOT USER PASSWORD

Serves ROOT to the one user (full rights), except the folder ROOT/locked, which that user may
list but not write to. Listens on 127.0.0.1 at a free port and prints "PORT n" once it accepts
connections.
"""

import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    logging.basicConfig(level=logging.ERROR)
    root, user, password = sys.argv[1:4]
    locked = os.path.join(root, "locked")
    os.makedirs(locked, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    authorizer.override_perm(user, locked, perm="elr", recursive=True)
    handler = FTPHandler
    handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
