#!/usr/bin/env python3
"""The check's .exe under wine with --sip against kamailio on loopback: UDP
and TCP on one port, TLS on another with a certificate from a CA this
script makes (certtool). The Windows build's sockets and Schannel, each
exchange's JSON entry as a user sees it:

- sip:127.0.0.1:PORT: UDP and TCP answered 200, received 127.0.0.1, and
  the large request over TCP got through;
- sips:127.0.0.1:TLS_PORT --ca-file ca.pem: answered, the chain trusted;
- the same without --ca-file: TLS reached the server (its 200 came back)
  but the certificate is from an issuer the system does not trust;
- with --ca-file, on two more TLS ports: a certificate for another name,
  and one that has expired, each failing for its own reason.

check_sip.py --wine-run W --exe dorodurur-check.exe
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
import time

from check_answered import run_under_wine

MODULES = "/usr/lib/x86_64-linux-gnu/kamailio/modules/"


def free_port(kind):
    """A port free for UDP and TCP alike on 127.0.0.1."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, kind) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        try:
            for each in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
                with socket.socket(socket.AF_INET, each) as taken:
                    taken.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
    raise RuntimeError("no free port on loopback")


def certtool(*args):
    subprocess.run(["certtool", *args], check=True, capture_output=True)


def make_certificates(workdir):
    """ca.pem, and signed by it server.pem (the target's name), wrongname.pem
    and expired.pem, each with its .key. The target is an address, which
    the check compares with the certificate's DNS names as it compares a
    domain."""
    def path(name):
        return os.path.join(workdir, name)

    with open(path("ca.tmpl"), "w") as out:
        out.write('cn = "dorodurur wine test CA"\nca\ncert_signing_key\nexpiration_days = 2\n')
    certtool("--generate-privkey", "--key-type=ecdsa", "--outfile", path("ca.key"))
    certtool("--generate-self-signed", "--load-privkey", path("ca.key"), "--template",
             path("ca.tmpl"), "--outfile", path("ca.pem"))
    for name, extra in (("server", 'cn = "127.0.0.1"\ndns_name = "127.0.0.1"\n'
                                   "expiration_days = 2\n"),
                        ("wrongname", 'cn = "other.example"\ndns_name = "other.example"\n'
                                      "expiration_days = 2\n"),
                        ("expired", 'cn = "127.0.0.1"\ndns_name = "127.0.0.1"\n'
                                    'activation_date = "2020-01-01 00:00:00 UTC"\n'
                                    'expiration_date = "2021-01-01 00:00:00 UTC"\n')):
        with open(path(name + ".tmpl"), "w") as out:
            out.write(extra + "tls_www_server\nsigning_key\nencryption_key\n")
        certtool("--generate-privkey", "--key-type=ecdsa", "--outfile", path(name + ".key"))
        certtool("--generate-certificate", "--load-privkey", path(name + ".key"),
                 "--load-ca-certificate", path("ca.pem"), "--load-ca-privkey", path("ca.key"),
                 "--template", path(name + ".tmpl"), "--outfile", path(name + ".pem"))


def answers_options(port):
    """Whether the server answers an OPTIONS over UDP."""
    request = ("OPTIONS sip:127.0.0.1:%d SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-ready\r\n"
               "Max-Forwards: 70\r\nFrom: <sip:ready@127.0.0.1>;tag=1\r\n"
               "To: <sip:127.0.0.1>\r\nCall-ID: ready\r\nCSeq: 1 OPTIONS\r\n"
               "Content-Length: 0\r\n\r\n")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("127.0.0.1", 0))
        sock.settimeout(0.2)
        sock.sendto((request % (port, sock.getsockname()[1])).encode(), ("127.0.0.1", port))
        try:
            return sock.recv(4096).startswith(b"SIP/2.0 200")
        except socket.timeout:
            return False


def start_kamailio(workdir, port, tls_ports):
    """UDP and TCP on port; TLS on each of tls_ports, a dict of the port by
    the name of its certificate's files."""
    def section(head, name):
        return "[%s]\nmethod = TLSv1.2+\ncertificate = %s\nprivate_key = %s\n" % (
            head, os.path.join(workdir, name + ".pem"), os.path.join(workdir, name + ".key"))

    with open(os.path.join(workdir, "tls.cfg"), "w") as out:
        out.write(section("server:default", "server"))
        for name, tls_port in tls_ports.items():
            out.write(section("server:127.0.0.1:%d" % tls_port, name))
    listen = "".join("listen=tls:127.0.0.1:%d\n" % each for each in tls_ports.values())
    with open(os.path.join(workdir, "kamailio.cfg"), "w") as out:
        out.write('#!KAMAILIO\ndebug=1\nlog_stderror=yes\nchildren=1\ntcp_children=1\n'
                  'enable_tls=yes\ndns=no\nrev_dns=no\nauto_aliases=no\n'
                  'listen=udp:127.0.0.1:%d\nlisten=tcp:127.0.0.1:%d\n%s'
                  'mpath="%s"\nloadmodule "sl.so"\nloadmodule "textops.so"\nloadmodule "tls.so"\n'
                  'modparam("tls", "config", "%s")\n'
                  'request_route {\n  if (is_method("OPTIONS")) { sl_send_reply("200", "OK"); '
                  'exit; }\n  sl_send_reply("405", "Method Not Allowed");\n}\n' %
                  (port, port, listen, MODULES, os.path.join(workdir, "tls.cfg")))
    log = open(os.path.join(workdir, "log"), "w")
    server = subprocess.Popen(
        ["kamailio", "-f", os.path.join(workdir, "kamailio.cfg"), "-DD", "-E", "-Y", workdir,
         "-P", os.path.join(workdir, "kamailio.pid")],
        stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    for _ in range(100):
        if server.poll() is not None:
            break
        if answers_options(port):
            return server
    stop(server)
    with open(os.path.join(workdir, "log")) as text:
        raise RuntimeError("kamailio did not answer: " + text.read())


def stop(server):
    """kamailio and its workers: a process group of their own."""
    try:
        os.killpg(server.pid, signal.SIGTERM)
        server.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(server.pid, signal.SIGKILL)
        server.wait()
    except ProcessLookupError:
        server.wait()


def sip_of(options, *args):
    run = run_under_wine([options.wine_run, options.exe, "--json", "-W", "5", *args])
    print("exit %d\nstdout: %s\nstderr: %s" % (run.returncode, run.stdout, run.stderr))
    return json.loads(run.stdout).get("sip") or {}


def entry(sip, transport):
    found = [s for s in sip.get("servers", []) if s.get("transport") == transport]
    return found[0] if len(found) == 1 else {"missing": transport, "servers": found}


def wrong_keys(got, expected):
    return {key: (got.get(key), value) for key, value in expected.items() if got.get(key) != value}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--exe", required=True)
    options = parser.parse_args()
    for tool in ("kamailio", "certtool"):
        if not shutil.which(tool):
            print(tool + " is missing")
            return 1
    workdir = tempfile.mkdtemp(prefix="dorodurur-sip-")
    server = None
    failures = []
    try:
        make_certificates(workdir)
        port = free_port(socket.SOCK_DGRAM)
        for _ in range(10):
            tls_ports = {name: free_port(socket.SOCK_STREAM)
                         for name in ("server", "wrongname", "expired")}
            if len(set(tls_ports.values()) | {port}) == 4:
                break
        else:
            raise RuntimeError("no four distinct free ports on loopback")
        tls_port = tls_ports["server"]
        server = start_kamailio(workdir, port, tls_ports)
        answered = {"verdict": "answered", "status": 200, "reason": "OK", "received": "127.0.0.1"}
        plain = sip_of(options, "--sip", "sip:127.0.0.1:%d" % port)
        for transport in ("udp", "tcp"):
            wrong = wrong_keys(entry(plain, transport), dict(answered, port=port, tls=None))
            if wrong:
                failures.append("%s: %s" % (transport, wrong))
        if plain.get("large_tcp") is not True:
            failures.append("large_tcp: %s" % plain.get("large_tcp"))
        ca_file = os.path.join(workdir, "ca.pem")
        trusted = entry(sip_of(options, "--sip", "sips:127.0.0.1:%d" % tls_port, "--ca-file",
                               ca_file), "tls")
        wrong = wrong_keys(trusted, answered)
        tls = trusted.get("tls") or {}
        wrong.update(wrong_keys(tls, {"trusted": True, "error": None, "subject": "CN=127.0.0.1"}))
        if tls.get("version") not in ("TLS1.2", "TLS1.3") or not tls.get("not_after"):
            wrong["version, not_after"] = (tls.get("version"), tls.get("not_after"))
        if wrong:
            failures.append("tls with the CA: %s" % wrong)
        untrusted = entry(sip_of(options, "--sip", "sips:127.0.0.1:%d" % tls_port), "tls")
        wrong = wrong_keys(untrusted, dict(answered, verdict="tls-failed"))
        wrong.update(wrong_keys(untrusted.get("tls") or {},
                                {"trusted": False, "error": "untrusted issuer"}))
        if wrong:
            failures.append("tls without the CA: %s" % wrong)
        for name, reason in (("wrongname", "wrong name"), ("expired", "expired")):
            failed = entry(sip_of(options, "--sip", "sips:127.0.0.1:%d" % tls_ports[name],
                                  "--ca-file", ca_file), "tls")
            wrong = wrong_keys(failed, dict(answered, verdict="tls-failed"))
            wrong.update(wrong_keys(failed.get("tls") or {}, {"trusted": False, "error": reason}))
            if wrong:
                failures.append("tls, %s: %s" % (name, wrong))
    finally:
        if server:
            stop(server)
        shutil.rmtree(workdir, ignore_errors=True)
    for failure in failures:
        print("wrong:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
