#!/usr/bin/env python3
"""The check's .exe under wine against a loopback peer of this script's that
answers as the responder does, over IPv4 or IPv6: the whole probe path of
the Windows socket layer, the family's address lengths and options included.

check_answered.py --wine-run W --exe dorodurur-check.exe --address 127.0.0.1|::1 [ARG...]

The check runs as `ARG... ADDRESS:PORT` (`[ADDRESS]:PORT` for IPv6) with
--nagios; its status line must say OK, answered, and the mapping the peer saw.

With --sizes the peer also answers size requests, at exactly the size asked,
and the check runs with --sizes --json: where the system gave no MTU for the
route the check assumes one, and an assumed MTU must never turn into a
measured "fragments are not dropped" (wine answers IP_MTU with a figure no
link has).
"""
import argparse
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading

PROBE = b"DARED PORT CHECK\r\n"
SIZE_REQUEST = re.compile(rb"DARED SIZE ([1-9][0-9]*) ([1-9][0-9]*) ([0-9a-f]{16})\r\n\.*\Z")
# Seconds for one run: a 32-bit program may run through a user-mode CPU
# emulator, where one start of wine takes a minute or two on a busy machine.
ATTEMPT_DEADLINE = 300
# Under the emulator wine32 now and then never returns from a wait on a
# socket that holds its answers (the wine server spinning on the readable
# socket while the program waits for its word): a run past its deadline is
# killed, with everything it started, and made again. A program that hangs
# on its own hangs every time, and still fails.
ATTEMPTS = 3


def run_under_wine(command):
    """The command's CompletedProcess; raises TimeoutExpired once every
    attempt ran past ATTEMPT_DEADLINE."""
    for attempt in range(1, ATTEMPTS + 1):
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, start_new_session=True)
        try:
            stdout, stderr = process.communicate(timeout=ATTEMPT_DEADLINE)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            print("attempt %d of %d ran past %d s: killed" % (attempt, ATTEMPTS, ATTEMPT_DEADLINE))
            if attempt == ATTEMPTS:
                raise
            continue
        return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


def serve(sock, stop):
    sock.settimeout(0.2)
    while not stop.is_set():
        try:
            data, source = sock.recvfrom(9000)
        except socket.timeout:
            continue
        size = SIZE_REQUEST.match(data)
        if size:
            wanted, token = int(size.group(2)), size.group(3)
            if int(size.group(1)) == len(data):
                head = b"SIZE %d %s\r\n" % (len(data), token)
                sock.sendto(head + b"." * (wanted - len(head)), source)
            continue
        if data != PROBE:
            continue
        host, port = source[0], source[1]
        shown = "[" + host + "]" if ":" in host else host
        sock.sendto(("OK %s:%d" % (shown, port)).encode(), source)


def judge_sizes(run):
    print("exit %d\nstdout: %s\nstderr: %s" % (run.returncode, run.stdout, run.stderr))
    try:
        report = json.loads(run.stdout)
        sizes = report["sizes"]
        mtu = sizes["mtu"]
    except (ValueError, KeyError, TypeError) as error:
        print("expected a JSON report with sizes.mtu: %r" % error)
        return 1
    faults = []
    if run.returncode != 0 or report.get("verdict") != "answered":
        faults.append("expected exit 0 and the verdict answered")
    if mtu.get("source") not in ("route", "assumed"):
        faults.append("sizes.mtu.source is neither the route's nor assumed")
    if mtu.get("source") == "assumed":
        # Which sizes needed fragments is not known: whatever came back,
        # nothing was measured about fragments.
        if sizes.get("fragments_dropped") is not None:
            faults.append("fragments_dropped is %r from an assumed MTU (not measured: null)"
                          % sizes.get("fragments_dropped"))
    if sizes.get("upstream_max") != 4000 or sizes.get("downstream_max") != 4000:
        faults.append("expected 4000 bytes each way, every size answered on loopback")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--sizes", action="store_true")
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
        output = ["--sizes", "--json"] if options.sizes else ["--nagios"]
        run = run_under_wine([options.wine_run, options.exe] + output + options.args + [target])
    finally:
        stop.set()
        server.join()
    if options.sizes:
        return judge_sizes(run)
    shown = re.escape("[%s]" % options.address if v6 else options.address)
    expected = r"^DORODURUR OK - answered, (\d+)/\1 received.*, mapped " + shown + r":\d+ \|"
    print("exit %d\nstdout: %s\nstderr: %s" % (run.returncode, run.stdout, run.stderr))
    if run.returncode != 0 or not re.search(expected, run.stdout):
        print("expected exit 0 and a line matching " + expected)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
