#!/usr/bin/env python3
"""The check's .exe under wine against a loopback peer of this script's that
answers as the responder does, over IPv4 or IPv6: the whole probe path of
the Windows socket layer, the family's address lengths and options included.

check_answered.py --wine-run W --exe dorodurur-check.exe --address 127.0.0.1|::1 [ARG...]

The check runs as `ARG... ADDRESS:PORT` (`[ADDRESS]:PORT` for IPv6) with
--nagios; its status line must say OK, answered, and the mapping the peer saw.
"""
import argparse
import re
import socket
import subprocess
import sys
import threading

PROBE = b"DARED PORT CHECK\r\n"
# Seconds: a 32-bit program may run through a user-mode CPU emulator.
DEADLINE = 900


def serve(sock, stop):
    sock.settimeout(0.2)
    while not stop.is_set():
        try:
            data, source = sock.recvfrom(2048)
        except socket.timeout:
            continue
        if data != PROBE:
            continue
        host, port = source[0], source[1]
        shown = "[" + host + "]" if ":" in host else host
        sock.sendto(("OK %s:%d" % (shown, port)).encode(), source)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("args", nargs="*")
    options = parser.parse_args()

    v6 = ":" in options.address
    sock = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((options.address, 0))
    port = sock.getsockname()[1]
    target = ("[%s]:%d" if v6 else "%s:%d") % (options.address, port)
    stop = threading.Event()
    server = threading.Thread(target=serve, args=(sock, stop))
    server.start()
    try:
        run = subprocess.run([options.wine_run, options.exe, "--nagios"] + options.args + [target],
                             capture_output=True, text=True, timeout=DEADLINE)
    finally:
        stop.set()
        server.join()
    shown = re.escape("[%s]" % options.address if v6 else options.address)
    expected = r"^DORODURUR OK - answered, (\d+)/\1 received.*, mapped " + shown + r":\d+ \|"
    print("exit %d\nstdout: %s\nstderr: %s" % (run.returncode, run.stdout, run.stderr))
    if run.returncode != 0 or not re.search(expected, run.stdout):
        print("expected exit 0 and a line matching " + expected)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
