"""Local peers of the running client's single-instance socket, each in a process of its own.

hold SOCKET: keeps more connections open than the client serves, half of them idle and half
trickling a message that never ends, and opens a new one for each that is closed.
silent FOLDER ID: takes the place of a running instance that has stopped answering: it holds the
lock and the socket and accepts connections, but reads nothing and never answers.
Each says "ready" on its standard output once it is in place, then runs until it is ended."""
import fcntl
import os
import select
import socket
import sys

HELD = 40
# Form 1543 and a length of 1 MiB, little-endian: a payload that is never all sent.
HEADER = (1543).to_bytes(8, "little") + (1 << 20).to_bytes(4, "little")


def hold(path):
    def open_one(i):
        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            c.connect(path)
            if i % 2:
                c.send(HEADER)
        except OSError:
            pass
        c.setblocking(False)
        return c

    conns = [open_one(i) for i in range(HELD)]
    print("ready", flush=True)
    while True:
        readable, _, _ = select.select(conns, [], [], 0.02)
        for i, c in enumerate(conns):
            if c in readable:
                try:
                    gone = c.recv(1) == b""
                except BlockingIOError:
                    gone = False
                except OSError:
                    gone = True
                if gone:
                    c.close()
                    conns[i] = open_one(i)
                    continue
            if i % 2:
                try:
                    c.send(b"\0")
                except OSError:
                    pass


def silent(folder, app_id):
    lock = open(os.path.join(folder, app_id + "-sim.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    path = os.path.join(folder, app_id + "-si.sock")
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    print("ready", flush=True)
    kept = []
    while True:
        kept.append(server.accept()[0])


if __name__ == "__main__":
    if sys.argv[1] == "hold":
        hold(sys.argv[2])
    else:
        silent(sys.argv[2], sys.argv[3])
