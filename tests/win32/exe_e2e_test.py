#!/usr/bin/env python3
"""The built dorodurur.exe for real: under wine, on its own Xvfb, against a
loopback peer of this script's, pressed from outside with xdotool.

exe_e2e_test.py SCENARIO --wine-run W --probe window_probe.exe --exe dorodurur.exe
                [--port N] --prefix DIR

The probe scenario leaves dorodurur-probe.png, the screen with the replies,
in the working folder; a failed scenario its screen as dorodurur-NAME-failure.png.

A 32-bit program may run through a user-mode CPU emulator, where starting it
takes minutes and each step seconds: the waits below are deadlines sized for
that, and cost nothing where the program is quick.
"""
import argparse
import os
import socket
import subprocess
import sys
import time

PROBE = b"DARED PORT CHECK\r\n"
# Seconds: the program's start (its window or box shown); any later step.
START_DEADLINE = 900
STEP_DEADLINE = 120


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what)


def wait_for(what, predicate, seconds=STEP_DEADLINE, shown=None):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what + (": " + repr(shown()) if shown else ""))
        time.sleep(0.2)


def wait_for_memo(wine, what, expected):
    wait_for(what, lambda: text(wine.state(), "memo.text") == expected,
             shown=lambda: text(wine.state(), "memo.text"))


class Xvfb:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Wine:
    def __init__(self, args, display, extra_env=None):
        self.args = args
        self.env = dict(os.environ, DISPLAY=display, WINEPREFIX=args.prefix)
        self.env.update(extra_env or {})

    def start(self, exe, window_name):
        """Starts the program and waits for its first window on the X display.
        The 64-bit helper runs first and brings up the wine session (a
        prefix's first one does one-time work and can take minutes): a
        second wine process started while the first one is still doing that
        can hang."""
        # The session's processes outlive the call: they must not hold a pipe
        # this script waits on.
        try:
            subprocess.run([self.args.wine_run, self.args.probe, "state"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=START_DEADLINE)
        except subprocess.TimeoutExpired as expired:
            raise Failure(f"the wine session did not start in {START_DEADLINE} s") from expired
        program = subprocess.Popen([self.args.wine_run, exe], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the window " + window_name, lambda: subprocess.run(
            ["xdotool", "search", "--name", "^" + window_name + "$"], env=self.env,
            capture_output=True, timeout=30).returncode == 0, seconds=START_DEADLINE)
        return program

    def probe(self, command, timeout=STEP_DEADLINE):
        try:
            result = subprocess.run([self.args.wine_run, self.args.probe, command], env=self.env,
                                    capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            raise Failure(f"window_probe {command} took over {timeout} s") from expired
        state = {}
        for line in result.stdout.splitlines():
            key, _, value = line.partition("=")
            state[key] = value
        return state

    def state(self):
        return self.probe("state")

    def xdotool(self, *words):
        subprocess.run(["xdotool", *words], env=self.env, check=True, timeout=30)

    def stop(self):
        wineserver = "/usr/lib/wine/wineserver64"
        if not os.path.exists(wineserver):
            wineserver = "/usr/lib/wine/wineserver"
        subprocess.run([wineserver, "-k"], env=self.env, timeout=30)


def text(state, key):
    return bytes.fromhex(state.get(key, ""))


def centre(rect):
    left, top, width, height = (int(v) for v in rect.split(","))
    return str(left + width // 2), str(top + height // 2)


class Peer:
    """Answers each probe with the next scripted reply (None: no answer)."""

    def __init__(self, port):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", port))
        self.socket.settimeout(STEP_DEADLINE)

    def serve(self, reply):
        data, sender = self.socket.recvfrom(65536)
        if reply is not None:
            self.socket.sendto(reply, sender)
        return data


def wait_for_window(wine):
    return wait_for("the main window", lambda: (lambda s: s if s.get("form") == "1" and
                                                s.get("form.visible") == "1" else None)(wine.state()))


def screenshot(wine, path):
    subprocess.run(["import", "-window", "root", path], env=wine.env, check=False, timeout=60)


def scenario_probe(args, wine):
    peer = Peer(args.port)
    program = wine.start(args.exe, "Form1")
    state = wait_for_window(wine)
    check(text(state, "form.caption") == b"Form1", "the window's caption is Form1")
    check(text(state, "form.owner.caption") == b"dorodurur", "the application window carries the title")
    check(state.get("focus.class") == "Button", "Button1 has the focus at start")
    check(text(state, "memo.text") == b"", "memo1 starts empty")

    # A click: the peer gets the probe, the memo the reply on a line of its own.
    wine.xdotool("mousemove", *centre(state["button.rect"]), "click", "1")
    check(peer.serve(b"DARED OK") == PROBE, "the peer receives the 18-byte probe")
    wait_for_memo(wine, "the reply in memo1", b"DARED OK\r\n")
    print("ok: a click appends the reply")

    # Enter on the focused button; no answer appends an empty line.
    wine.xdotool("key", "Return")
    check(peer.serve(None) == PROBE, "Enter sends a probe")
    wait_for_memo(wine, "the empty line", b"DARED OK\r\n\r\n")
    print("ok: no answer appends an empty line")

    # Escape does nothing, on the button nor in the memo (where the edit
    # control would close the window); Tab moves to the memo.
    wine.xdotool("key", "Escape")
    wine.xdotool("key", "Tab")
    wait_for("the focus on memo1", lambda: wine.state().get("focus.class") == "Edit")
    wine.xdotool("key", "Escape")
    wine.xdotool("type", "typed")
    wait_for_memo(wine, "typed text", b"DARED OK\r\n\r\ntyped")
    check(program.poll() is None, "Escape leaves the window open")

    # Shift+Tab back to the button, Space presses it; the reply starts a line.
    wine.xdotool("key", "shift+Tab")
    wait_for("the focus on Button1", lambda: wine.state().get("focus.class") == "Button")
    wine.xdotool("key", "space")
    check(peer.serve(b"again") == PROBE, "Space sends a probe")
    wait_for_memo(wine, "the reply after typed text", b"DARED OK\r\n\r\ntyped\r\nagain")
    print("ok: a reply after typed text starts on a new line")
    screenshot(wine, "dorodurur-probe.png")

    wine.probe("close")
    check(program.wait(timeout=STEP_DEADLINE) == 0, "closing the window ends with exit code 0")


def scenario_unresolvable(args, wine):
    program = wine.start(args.exe, "Form1")
    state = wait_for_window(wine)
    wine.xdotool("mousemove", *centre(state["button.rect"]), "click", "1")
    state = wait_for("the error box", lambda: (lambda s: s if s.get("box") == "1" else None)(wine.state()))
    check(text(state, "box.caption") == b"dorodurur", "the error box's caption is the title")
    check(text(state, "box.text") == b"Socket Error # 11001\r\nHost not found.",
          "the error box shows the 11001 message")
    check(state.get("box.owner.class") == "DorodururApplication", "the application window owns the box")
    check(state.get("form.enabled") == "0", "the main window is disabled while the box is up")
    wine.xdotool("key", "Return")
    state = wait_for("the box to go", lambda: (lambda s: s if s.get("box") == "0" else None)(wine.state()))
    check(state.get("form.enabled") == "1", "the main window is enabled again after OK")
    check(text(state, "memo.text") == b"", "memo1 is unchanged")
    check(program.poll() is None, "the program goes on after OK")
    wine.probe("close")
    check(program.wait(timeout=STEP_DEADLINE) == 0, "closing the window ends with exit code 0")


def scenario_no_winsock(args, wine):
    program = wine.start(args.exe, "Application Error")
    state = wait_for("the start-up failure box",
                     lambda: (lambda s: s if s.get("box") == "1" else None)(wine.state()))
    check(text(state, "box.caption") == b"Application Error", "the box's caption is Application Error")
    message = text(state, "box.text")
    print("box text:", message)
    check(message.startswith(b"Exception ESocketLibraryError in module dorodurur.exe at "),
          "the box names the exception class and the program file")
    check(b".\r\nError on loading Winsock2 library (ws2_32.dll): " in message,
          "the box carries the library's message")
    check(state.get("form") == "0", "the main window is not shown")
    wine.xdotool("key", "Return")
    check(program.wait(timeout=STEP_DEADLINE) == 1, "the program ends with exit code 1")


SCENARIOS = {
    "probe": (scenario_probe, {}),
    "unresolvable": (scenario_unresolvable, {}),
    # ws2_32 disabled: the socket library cannot be loaded.
    "no-winsock": (scenario_no_winsock, {"WINEDLLOVERRIDES": "mscoree,mshtml=;ws2_32=d"}),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=SCENARIOS)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    run, env = SCENARIOS[args.scenario]
    xvfb = Xvfb()
    wine = Wine(args, xvfb.display, env)
    try:
        run(args, wine)
    except Failure as failure:
        screenshot(wine, f"dorodurur-{args.scenario}-failure.png")
        print("FAILED:", failure, file=sys.stderr)
        return 1
    finally:
        wine.stop()
        xvfb.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
