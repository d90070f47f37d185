"""A loopback FTP server for tests, on pyftpdlib.

ftp_server.py ROOT USER PASSWORD [list-only]

Serves ROOT to the one user (full rights), except the folder ROOT/locked, which that user may
list but not write to. Listens on 127.0.0.1 at a free port and prints "PORT n" once it accepts
connections.

With "list-only" the server behaves as an older one: it does not know MLSD and MLST, so clients
list with LIST; and a folder holding a file named ".listing" answers LIST with that file's bytes
as they stand (so a test can give the lines of other servers: DOS lines, links, "." and "..").
"""

import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

CANNED_LISTING = ".listing"


class ListOnlyHandler(FTPHandler):
    proto_cmds = {name: entry for name, entry in FTPHandler.proto_cmds.items()
                  if name not in ("MLSD", "MLST")}

    def ftp_LIST(self, path):
        canned = os.path.join(path, CANNED_LISTING)
        if self.fs.isdir(path) and os.path.isfile(canned):
            with open(canned, "rb") as f:
                self.push_dtp_data(f.read(), isproducer=False, cmd="LIST")
            return path
        return super().ftp_LIST(path)


def main():
    logging.basicConfig(level=logging.ERROR)
    root, user, password = sys.argv[1:4]
    list_only = sys.argv[4:5] == ["list-only"]
    locked = os.path.join(root, "locked")
    os.makedirs(locked, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    authorizer.override_perm(user, locked, perm="elr", recursive=True)
    handler = ListOnlyHandler if list_only else FTPHandler
    handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
