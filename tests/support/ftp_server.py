#!/ usr / bin / python3
"""A small anonymous, read-only FTP server for the tests and benchmarks.

It serves one folder on 127.0.0.1 on a free port and prints "PORT <number>" on its standard output once it
accepts connections. It stops when its standard input reaches end of file (the test closed the pipe or
died) or on SIGTERM.

Options:
  --root DIR        the folder to serve (required)
  --windows         answer LIST in the Windows form instead of the UNIX form
  --slow NAME       send files named NAME slowly (repeatable)
  --drop NAME       close the data connection of files named NAME halfway and answer 426 (repeatable)
"""

import argparse
import logging
import os
import signal
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

SLOW_BYTES_PER_SECOND = 16 * 1024
DROP_REPLY = "426 Connection dropped by the test server; transfer aborted."


class WindowsListingFS(AbstractedFS):
    """Lists folders the way Windows FTP servers do."""

    def format_list(self, basedir, listing, ignore_err=True):
        for basename in listing:
            try:
                st = self.lstat(os.path.join(basedir, basename))
            except OSError:
                if ignore_err:
                    continue
                raise
            stamp = time.strftime("%m-%d-%y  %I:%M%p", time.gmtime(st.st_mtime))
            if os.path.isdir(os.path.join(basedir, basename)):
                line = "%s       <DIR>          %s\r\n" % (stamp, basename)
            else:
                line = "%s %20d %s\r\n" % (stamp, st.st_size, basename)
            yield line.encode("utf8", self.cmd_channel.unicode_errors)


class TestDTPHandler(ThrottledDTPHandler):
    """Slows or drops the transfers of the files named on the command line; others go at full speed."""

    slow_names = frozenset()
    drop_names = frozenset()

    def _name(self):
        if self.file_obj is None or not hasattr(self.file_obj, "name"):
            return None
        return os.path.basename(self.file_obj.name)

    def use_sendfile(self):
        name = self._name()
        if name in self.slow_names or name in self.drop_names:
            return False
        return DTPHandler.use_sendfile(self)

    def send(self, data):
        name = self._name()
        self.write_limit = SLOW_BYTES_PER_SECOND if name in self.slow_names else 0
        if name in self.drop_names:
            size = os.fstat(self.file_obj.fileno()).st_size
            data = data[: max(0, size // 2 - self.tot_bytes_sent)]
            if not data:
                self._resp = (DROP_REPLY, logging.debug)
                self.close()
                return 0
        return super().send(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--slow", action="append", default=[])
    parser.add_argument("--drop", action="append", default=[])
    args = parser.parse_args()

    logging.basicConfig(level=logging.ERROR)
    logging.getLogger("pyftpdlib").setLevel(logging.ERROR)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(os.path.realpath(args.root))

    TestDTPHandler.slow_names = frozenset(args.slow)
    TestDTPHandler.drop_names = frozenset(args.drop)

    handler = type("TestFTPHandler", (FTPHandler,), {})
    handler.authorizer = authorizer
    handler.dtp_handler = TestDTPHandler
    handler.passive_ports = None
    if args.windows:
        handler.abstracted_fs = WindowsListingFS

    server = FTPServer(("127.0.0.1", 0), handler)
    server.max_cons = 64

    def stop(*_):
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)

    def watch_stdin():
#The parent holds the other end of our standard input; end of file means it is done or gone.
        while sys.stdin.buffer.read(4096):
            pass
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()

    sys.stdout.write("PORT %d\n" % server.address[1])
    sys.stdout.flush()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
