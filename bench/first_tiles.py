#!/usr/bin/env python3
"""The idea space's first tiles after a start, timed where the user sees them.

    first_tiles.py PROGRAM [--count N] [--runs R] [--load L] [--click window|started|later] [--home HOME]

Writes a library of N generated ideas (default 100,000) into a private HOME with tests/bench/library_at_scale.py
(signed out, so the start-up would show the account screen), then starts PROGRAM R times (default 5) on a
virtual screen with a window manager. In each run it clicks the header's idea space button, either as soon as
the window is on the screen (--click window, the default) or right after the log line that ends the start-up
(--click started), or 12 s after it (--click later: the idea space at rest, for comparison), and takes screenshots of the window until the idea space shows its first tile. Printed per
run: the milliseconds from the click to the first screenshot with a tile (a screenshot reads only the points
tested and takes some milliseconds: the resolution is printed too; the click is sent on the screenshots' own
connection, timed right before it), the start-up's end after the window, and what the window showed
once the start-up had ended; then the median and the worst.

--load L keeps L busy loops running on the machine's cores meanwhile (a shell's `while :; do :; done`, as
`stress -c L` does), started before the first run and ended after the last. --home keeps the library in the
given folder (made when it holds none) for later calls.
"""

import ctypes
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "bench"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import library_at_scale  # noqa: E402
import x_screen  # noqa: E402

WIDTH, HEIGHT = 1024, 768           # the window the library's settings give
IDEA_SPACE = (128 + 64, 51)         # the header's idea space button
LIBRARY_HEADER = (300, 102 + 3)     # a bare point of the idea space header's light grey background
TOP_BAR = (800, 20)                 # a bare point of the top bar, light grey on every screen
TILE_ROW = [(x, y) for x in range(45, 1000, 4) for y in range(162, 240, 4)]  # the first row of tiles
BACKGROUND = (0, 30, 35)            # the idea space's own colour between tiles


def run(args, env, timeout=60):
    return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          timeout=timeout)


class Screen:
    """Reads the window's pixels straight from the X server (tests/support/x_screen.py), and clicks through the XTest
    extension on the same connection. Only the areas tested are read, in one piece each: the whole window read
    point by point took 50-230 ms per screenshot on a loaded machine, and starting xdotool for the click some tens
    of milliseconds more, both counted as the program's time."""

    def __init__(self, display):
        self.x = x_screen.Screen(display)
        self.xtest = ctypes.CDLL("libXtst.so.6")
        self.xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x.x11.XFlush.argtypes = [ctypes.c_void_p]

    def click(self):
        """Presses and releases the first button where the pointer is; returns once both are sent."""
        self.xtest.XTestFakeButtonEvent(self.x.display, 1, 1, 0)
        self.xtest.XTestFakeButtonEvent(self.x.display, 1, 0, 0)
        self.x.x11.XFlush(self.x.display)

    def picture(self, window):
        """The window's pixels at the points tested, as a function of a point (black where it could not be read)."""
        values = {}
        for points in ([LIBRARY_HEADER], [TOP_BAR], TILE_ROW):
            part = self.x.picture(window, x_screen.around(points))
            if part is not None:
                values.update((point, part(point)) for point in points)
        return lambda point: values.get(point, (0, 0, 0))


def painted(pixel):
    """The window shows something: the top bar's grey on every screen, not the black of a window not painted."""
    return min(pixel(TOP_BAR)) > 150


def library_shown(pixel):
    colour = pixel(LIBRARY_HEADER)
    return min(colour) >= 190 and max(colour) - min(colour) <= 20


def tile_shown(pixel):
    """The idea space shows, and its first row holds tiles: icons and names drawn over its own colour."""
    if not library_shown(pixel):
        return False
    drawn = sum(1 for p in TILE_ROW if max(abs(a - b) for a, b in zip(pixel(p), BACKGROUND)) > 40)
    return drawn > 100


def log_time(text, pattern):
    """The wall-clock time of the first log line matching pattern, or None."""
    match = re.search(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3}) .*" + pattern, text, re.M)
    if match is None:
        return None
    return time.mktime(time.strptime(match.group(1), "%Y-%m-%d %H:%M:%S")) + int(match.group(2)) / 1000.0


def one_run(program, env, log_path, click_when, screen):
    with open(log_path, "w") as log:
        process = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        def text():
            with open(log_path, errors="replace") as f:
                return f.read()

        found = []

        def window_shown():
            out = run(["xdotool", "search", "--onlyvisible", "--name", "^Norvane$"], env)
            found[:] = out.stdout.split() if out.returncode == 0 else []
            return bool(found)

        library_at_scale.wait_for(window_shown, 120, "the window")
        window_at = time.time()
        window = found[-1]
        if click_when in ("started", "later"):
            library_at_scale.wait_for(lambda: "start-up finished" in text(), 120, "the end of start-up", 0.005)
        if click_when == "later":
            time.sleep(12)  # the library's refresh has ended: the click as the idea space answers it at rest
        run(["xdotool", "mousemove", "--window", window, str(IDEA_SPACE[0]), str(IDEA_SPACE[1])], env)
        clicked = time.time()
        screen.click()
        shots, last, seen, resolution = 0, clicked, None, 0.0
        end = clicked + 60
        started_at_click = "start-up finished" in text()
        other_since = None
        while True:
            before = time.time()
            started = "start-up finished" in text()
            pixel = screen.picture(window)
            shots += 1
            if tile_shown(pixel):
                seen, resolution = time.time(), time.time() - before
                break
            if started and not started_at_click and not library_shown(pixel) and painted(pixel):
                # The start-up ended after the click with another screen: taken back once that lasts a second.
                other_since = other_since or before
                if before - other_since > 1.0:
                    subprocess.run(["import", "-window", window, log_path[:-len(".log")] + "-other.png"], env=env,
                                   timeout=60)
                    break
            else:
                other_since = None
            last = before
            if time.time() > end:
                shot = log_path[:-len(".log")] + "-failed.png"
                subprocess.run(["import", "-window", window, shot], env=env, timeout=60)
                raise RuntimeError(f"no tile within 60 s of the click; the window is in {shot}")
        library_at_scale.wait_for(lambda: "start-up finished" in text(), 120, "the end of start-up", 0.05)
        finished = log_time(text(), "start-up finished")
        # Whatever the start-up showed at its end, once the window is painted: the idea space with its tiles, or
        # another screen.
        time.sleep(0.5)
        library_at_scale.wait_for(lambda: painted(screen.picture(window)), 30, "the window to be painted", 0.02)
        after = "idea space" if tile_shown(screen.picture(window)) else "another screen"
        return {"tiles_ms": (seen - clicked) * 1000 if seen is not None else None, "last_empty_ms": (last - clicked) * 1000,
                "shot_ms": resolution * 1000, "shots": shots, "finished_after_window_ms": (finished - window_at) * 1000,
                "click_after_finish_ms": (clicked - finished) * 1000, "after": after}
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        print(__doc__)
        return 2
    program = os.path.abspath(args.pop(0))
    options = {"--count": "100000", "--runs": "5", "--load": "0", "--click": "window", "--home": None}
    while args:
        key = args.pop(0)
        if key not in options or not args:
            print(__doc__)
            return 2
        options[key] = args.pop(0)
    count, runs, load = int(options["--count"]), int(options["--runs"]), int(options["--load"])
    home = os.path.abspath(options["--home"]) if options["--home"] else tempfile.mkdtemp(prefix="norvane-tiles-")
    services, loops = [], []
    try:
        if not os.path.exists(os.path.join(home, ".config", "Norvane", "norvane.db")):
            began = time.monotonic()
            library_at_scale.make(home, count)
            print(f"{count} ideas written in {time.monotonic() - began:.1f} s", flush=True)
        display = library_at_scale.free_display()
        env = dict(os.environ, HOME=home, DISPLAY=f":{display}")
        env.pop("XDG_RUNTIME_DIR", None)
        services.append(subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        library_at_scale.wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display}"), 20, "the virtual screen")
        services.append(subprocess.Popen(["twm", "-display", f":{display}"], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))
        time.sleep(1.0)
        screen = Screen(f":{display}")
        for _ in range(load):
            loops.append(subprocess.Popen(["sh", "-c", "while :; do :; done"]))
        results = []
        for number in range(runs):
            result = one_run(program, env, os.path.join(home, f"tiles{number}.log"), options["--click"], screen)
            results.append(result)
            shown = (f"first tile {result['tiles_ms']:.0f} ms after the click" if result["tiles_ms"] is not None
                     else "the click undone, no tile")
            print(f"run {number + 1}: {shown} (none at "
                  f"{result['last_empty_ms']:.0f} ms; a screenshot takes {result['shot_ms']:.0f} ms); start-up "
                  f"finished {result['finished_after_window_ms']:.0f} ms after the window, the click "
                  f"{result['click_after_finish_ms']:+.0f} ms from that; then the window shows {result['after']}; "
                  f"load {os.getloadavg()[0]:.1f}", flush=True)
        times = [r["tiles_ms"] for r in results if r["tiles_ms"] is not None]
        undone = sum(1 for r in results if r["after"] != "idea space")
        spread = (f"first tile median {statistics.median(times):.0f} ms, best {min(times):.0f} ms, worst "
                  f"{max(times):.0f} ms" if times else "no tile")
        print(f"{count} ideas, {load} busy loops, click at {options['--click']}: {spread}; the click undone "
              f"(another screen after the start-up) in {undone} of {runs} runs")
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
        for service in reversed(services):
            service.terminate()
            service.wait()
        if options["--home"] is None:
            shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
