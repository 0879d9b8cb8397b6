#!/usr/bin/env python3
"""Idle cost of the program: starts it on a virtual screen (Xvfb) with a private HOME, measures the time from
the start to its first visible window, then lets it rest 30 s on each screen (the idea space, a new idea
open, the settings, the account) and prints the share of one core it used on each, read from
/proc/<pid>/stat (user + system time), with the busiest threads and how often each thread woke per second
(its voluntary context switches): a timer that runs at rest shows there.

    bench/idle_cpu.py [PROGRAM] [--seconds N] [--no-audio] [--threads] [--reference]

PROGRAM defaults to build/bench/bin/Norvane (the optimised tree scripts/bench makes). By default a JACK
server with its dummy driver runs, as a user's sound card would: the audio callback then runs all the time.
--no-audio leaves it out, so only the program's own timers and threads count. --threads lists every thread
that used any time or woke more than once a second. --reference starts build/bench/bin/idle_reference in place of
the program: the framework's bare window with an OpenGL context and (unless --no-audio) an audio callback that
only clears its outputs, the floor under the program's own cost; it rests once. The window's geometry is fixed
through the stored "ViewData" (1024 x 768 at 0, 0), so the buttons are where the main view's layout puts them.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 1024, 768
NEW_IDEA = (27, 102 + 27)  # idea space at (0, 102); its header's New Idea button at (0, 0, 55, 55)
# The header at (0, 0, 512, 102) holds four 128-wide buttons: idea, idea space, settings, account.
IDEA_SPACE = (128 + 64, 51)
SETTINGS = (256 + 64, 51)
ACCOUNT = (384 + 64, 51)


def run(args, env, check=True):
    result = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed ({result.returncode}): {result.stdout}")
    return result


def wait_for(predicate, timeout, what, step=0.2):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return
        time.sleep(step)
    raise RuntimeError("timed out waiting for " + what)


def free_display():
    for number in range(250, 350):
        if not os.path.exists(f"/tmp/.X{number}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return number
    raise RuntimeError("no free X display number")


def cpu_seconds(pid):
    """User plus system time of the process (all its threads) in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the command name: state is field 3, utime 14, stime 15 (1-based over the whole line).
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def thread_counters(pid):
    """Per thread, by "name (id)": its CPU seconds (user + system) and its voluntary context switches (each
    is a wait that ended, so they count its wake-ups)."""
    seconds, wakes = {}, {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f"{f.read().strip()} ({tid})"
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                switches = [line for line in f if line.startswith("voluntary_ctxt_switches")]
        except OSError:
            continue
        seconds[name] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        wakes[name] = int(switches[0].split()[1]) if switches else 0
    return seconds, wakes


def idle_share(pid, seconds):
    """The process's share of one core over the next seconds, the three busiest threads' shares and the
    wake-ups per second of the threads that woke more than once a second."""
    wall0, cpu0, (threads0, wakes0) = time.monotonic(), cpu_seconds(pid), thread_counters(pid)
    time.sleep(seconds)
    wall1, cpu1, (threads1, wakes1) = time.monotonic(), cpu_seconds(pid), thread_counters(pid)
    wall = wall1 - wall0
    busiest = sorted(((threads1[t] - threads0.get(t, 0.0)) / wall, t) for t in threads1)
    wakes = sorted(((wakes1[t] - wakes0.get(t, 0)) / wall, t) for t in wakes1)
    return (cpu1 - cpu0) / wall, busiest[::-1], [(w, t) for w, t in wakes[::-1] if w > 1.0]


def report(pid, what, seconds, every_thread):
    share, busiest, wakes = idle_share(pid, seconds)
    print(f"{what}, at rest for {seconds:.0f} s: {100.0 * share:.2f} % of a core "
          f"({thread_count(pid)} threads; busiest: "
          + ", ".join(f"{name} {100.0 * s:.2f} %" for s, name in busiest[:3]) + "; wake-ups per second: "
          + ", ".join(f"{name} {w:.0f}" for w, name in wakes) + ")", flush=True)
    if every_thread:
        # Each thread that used any time: its share of a core and its wake-ups per second.
        rates = {t: w for w, t in wakes}
        for s, name in busiest:
            if s > 0.0 or name in rates:
                print(f"    {name:<32} {100.0 * s:6.2f} %  {rates.get(name, 0.0):6.0f} wake-ups/s", flush=True)


def main():
    parser = argparse.ArgumentParser()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("program", nargs="?", default=os.path.join(root, "build", "bench", "bin", "Norvane"))
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--no-audio", action="store_true")
    parser.add_argument("--threads", action="store_true", help="print every thread's share and wake-ups")
    parser.add_argument("--reference", action="store_true", help="measure the framework's bare window instead")
    options = parser.parse_args()
    if options.reference:
        options.program = os.path.join(root, "build", "bench", "bin", "idle_reference")
    program = os.path.abspath(options.program)
    tools = ["Xvfb", "xdotool"] + ([] if options.no_audio else ["jackd", "jack_lsp"])
    for tool in tools:
        if shutil.which(tool) is None:
            print(f"missing tool: {tool} (scripts/deps installs it)")
            return 1
    if not os.access(program, os.X_OK):
        print(f"no program at {program} (build it with scripts/bench)")
        return 1

    home = tempfile.mkdtemp(prefix="norvane-idle-")
    data = os.path.join(home, ".config", "Norvane")
    os.makedirs(data)
    with open(os.path.join(data, "Norvane.settings"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                '  <VALUE name="IsInitialLaunch" val="0"/>\n'
                f'  <VALUE name="ViewData"><ViewData X="0" Y="0" Width="{WIDTH}" Height="{HEIGHT}" DisplayMode="0"/>'
                '</VALUE>\n</PROPERTIES>\n')
    if not options.no_audio:
        with open(os.path.join(data, "NRDeviceConfig.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
                    ' audioDeviceRate="48000" audioDeviceBufferSize="512"/>\n')

    display = free_display()
    server = f"norvaneidle{os.getpid()}"
    env = dict(os.environ, HOME=home, DISPLAY=f":{display}", JACK_DEFAULT_SERVER=server,
               JACK_NO_AUDIO_RESERVATION="1")
    children = []
    log = open(os.path.join(home, "program.log"), "w")
    try:
        children.append(subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display}"), 20, "the virtual screen")
        if not options.no_audio:
            children.append(subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000",
                                              "-p", "512"], env=env, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL))
            wait_for(lambda: run(["jack_lsp"], env, check=False).returncode == 0, 20, "the JACK server")

        window = []

        def find_window():
            found = run(["xdotool", "search", "--onlyvisible", "--name", "^Norvane$"], env, check=False).stdout.split()
            window[:] = found[-1:]
            return bool(found)

        # The framework's one-instance lock lies in /var/tmp, shared by the whole machine: with another copy
        # of the program running (another user's, a test's), this one would hand over to it and end. Where
        # possible the program gets a private /var/tmp (a mount namespace of its own; same process id).
        command = [program]
        if options.reference:
            command += ["--opengl"] + ([] if options.no_audio else ["--audio"])
        if os.geteuid() == 0 and shutil.which("unshare"):
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount -t tmpfs tmpfs /var/tmp && exec "$0" "$@"'] + command
        started = time.monotonic()
        app = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT)
        children.append(app)
        wait_for(find_window, 60, "the main window", step=0.01)
        first_window = time.monotonic() - started
        print(f"start to first window: {first_window:.3f} s")

        time.sleep(8)  # the start-up thread: device, account status, first sync attempt
        wait_for(find_window, 10, "the main window")
        if options.reference:
            report(app.pid, "bare framework window", options.seconds, options.threads)
            with open("/proc/loadavg") as f:
                print("load average:", " ".join(f.read().split()[:3]))
            return 0

        def click(point):
            run(["xdotool", "mousemove", "--window", window[0], str(point[0]), str(point[1]), "click", "1"], env)

        # Each screen in turn: the click that shows it, a moment for it to settle, then the rest.
        for point, settle, what in ((IDEA_SPACE, 2, "idea space"), (NEW_IDEA, 3, "open idea"),
                                    (SETTINGS, 2, "settings"), (ACCOUNT, 2, "account")):
            click(point)
            time.sleep(settle)
            report(app.pid, what, options.seconds, options.threads)
        with open("/proc/loadavg") as f:
            print("load average:", " ".join(f.read().split()[:3]))
        return 0
    except RuntimeError as error:
        log.flush()
        with open(os.path.join(home, "program.log")) as f:
            print("".join(f.readlines()[-20:]), end="")
        print("FAILED:", error)
        return 1
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    child.kill()
        log.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
