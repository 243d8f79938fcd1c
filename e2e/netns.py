"""A private network namespace for the end-to-end tests and benchmarks.

They serve pages on fixed ports (3000 is the client's local development
origin). In a namespace of their own, with only loopback up, nothing else on
the machine can hold those ports and several runs can go side by side.
"""
import ctypes
import fcntl
import os
import socket
import struct
import sys

CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1

_state = None  # None: not tried yet; True: private; a string: why not


def _loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))


def enter_private_network():
    """Moves this process (and all it starts later) into a new network
    namespace with loopback up. Call before starting any thread. Returns True,
    or the reason it could not (then the caller checks its ports itself)."""
    global _state
    if _state is not None:
        return _state
    if os.environ.get("SKELVANE_SHARED_NETWORK"):
        _state = "SKELVANE_SHARED_NETWORK is set"
        return _state
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        _state = f"unshare(CLONE_NEWNET) failed: {os.strerror(err)}" + (
            " (needs root or CAP_SYS_ADMIN)" if os.geteuid() != 0 else "")
        return _state
    try:
        _loopback_up()
    except OSError as e:
        # A namespace without loopback is worse than none; this process is in
        # it already, so say so and stop.
        sys.exit(f"private network namespace: loopback could not be brought up: {e}")
    _state = True
    return _state


def announce(purpose, state):
    """One clear line when the run shares the machine's network."""
    if state is not True:
        print(f"note: no private network namespace for {purpose} ({state}); their fixed ports are "
              f"checked before use instead, and a taken port fails clearly", file=sys.stderr)


def main(argv):
    """netns.py PURPOSE COMMAND...: runs COMMAND in a private network namespace
    (or, where none can be had, in the machine's network, after saying so)."""
    if len(argv) < 3:
        sys.exit("usage: netns.py PURPOSE COMMAND [ARGS...]")
    announce(argv[1], enter_private_network())
    os.execvp(argv[2], argv[2:])


if __name__ == "__main__":
    main(sys.argv)
