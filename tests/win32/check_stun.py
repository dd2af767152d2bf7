#!/usr/bin/env python3
"""The check's .exe under wine with --stun against coturn's turnserver on
loopback (127.0.0.1 and 127.0.0.2, so that it answers RFC 5780's tests), the
probes answered by check_answered.py's peer: the STUN tests through the
Windows socket layer, every request in flight at once on fresh sockets.

check_stun.py --wine-run W --exe dorodurur-check.exe

With no NAT on loopback the server sees the check's own address: no NAT,
and every behaviour endpoint-independent; with no NAT, hairpinning is not measured.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from check_answered import run_under_wine, serve


def free_port_pair():
    """A port whose next one is free too, on both loopback addresses."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        if port >= 65535:
            continue
        try:
            for address in ("127.0.0.1", "127.0.0.2"):
                for each in (port, port + 1):
                    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
                        taken.bind((address, each))
            return port
        except OSError:
            continue
    raise RuntimeError("no free pair of UDP ports on loopback")


def start_turnserver(port, workdir):
    """turnserver as a STUN server alone; its output goes to a file, read
    until it says its listeners are open."""
    log = os.path.join(workdir, "log")
    server = subprocess.Popen(
        ["turnserver", "-n", "--stun-only", "--no-cli", "--no-tcp", "--no-tls", "--no-dtls",
         "--simple-log", "--log-file", "stdout", "--listening-port", str(port),
         "--pidfile", os.path.join(workdir, "pid"), "--userdb", os.path.join(workdir, "db"),
         "-L", "127.0.0.1", "-L", "127.0.0.2"],
        stdout=open(log, "w"), stderr=subprocess.STDOUT)
    for _ in range(100):
        with open(log) as text:
            if "Total General servers" in text.read():
                return server
        if server.poll() is not None:
            break
        time.sleep(0.1)
    server.kill()
    server.wait()
    with open(log) as text:
        raise RuntimeError("turnserver did not start: " + text.read())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--exe", required=True)
    options = parser.parse_args()
    if not shutil.which("turnserver"):
        print("turnserver is missing (Debian's coturn)")
        return 1

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    target = "127.0.0.1:%d" % sock.getsockname()[1]
    stop = threading.Event()
    peer = threading.Thread(target=serve, args=(sock, stop))
    peer.start()
    workdir = tempfile.mkdtemp(prefix="dorodurur-stun-")
    server = None
    try:
        port = free_port_pair()
        server = start_turnserver(port, workdir)
        run = run_under_wine([options.wine_run, options.exe, "--json", "-c", "1", "-W", "5",
                              "--stun", "127.0.0.1:%d" % port, target])
    finally:
        if server:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        stop.set()
        peer.join()
        shutil.rmtree(workdir, ignore_errors=True)
    print("exit %d\nstdout: %s\nstderr: %s" % (run.returncode, run.stdout, run.stderr))
    stun = json.loads(run.stdout).get("stun") or {}
    expected = {"server": "127.0.0.1:%d" % port, "other_address": "127.0.0.2:%d" % (port + 1),
                "present": False, "mapping": "endpoint-independent",
                "filtering": "endpoint-independent", "port_preserved": True, "hairpin": None}
    wrong = {key: stun.get(key) for key, value in expected.items() if stun.get(key) != value}
    if wrong or not str(stun.get("mapped", "")).startswith("127.0.0.1:"):
        print("expected %s, got %s" % (expected, stun))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
