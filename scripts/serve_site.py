#!/usr/bin/env python3
"""Serves a folder on http://localhost:PORT for run.sh: on 127.0.0.1 and, where
the machine has IPv6, on ::1 too, so "localhost" reaches this server and no
other. Prints "ready" once both listen; a taken port ends it with a clear
message and status 1.

usage: serve_site.py FOLDER PORT
"""
import errno
import functools
import http.server
import os
import socket
import sys
import threading


class Server6(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def usage(why):
    print(f"serve_site.py: {why}\nusage: serve_site.py FOLDER PORT", file=sys.stderr)
    return 2


def main():
    if len(sys.argv) != 3:
        return usage("a folder and a port are needed")
    folder, port = sys.argv[1], sys.argv[2]
    if not os.path.isdir(folder):
        return usage(f"{folder} is no folder")
    if not port.isdigit() or not 0 < int(port) < 65536:
        return usage(f"{port} is no port (1 to 65535)")
    port = int(port)
    handler = functools.partial(Quiet, directory=folder)
    servers = []
    for cls, host in ((http.server.ThreadingHTTPServer, "127.0.0.1"), (Server6, "::1")):
        try:
            servers.append(cls((host, port), handler))
        except OSError as e:
            if host == "::1" and e.errno in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
                continue  # no IPv6 loopback: "localhost" is 127.0.0.1 only
            where = f"[{host}]:{port}" if ":" in host else f"{host}:{port}"
            taken = e.errno == errno.EADDRINUSE
            print(f"the page server cannot listen on {where}: "
                  + ("another program uses that port; stop it and run again" if taken else e.strerror),
                  file=sys.stderr)
            return 1
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print("ready", flush=True)
    servers[0].serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
