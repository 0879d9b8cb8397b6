#!/usr/bin/env python3
"""Starts the real program on a virtual screen with a private HOME and a JACK server running its dummy
driver, checks that a second start exits without a second window, makes a new idea, records a take on each
of two tracks chosen on the track strip with the transport bar's Record button, goes back to the library
(which saves the idea), quits, and checks that the idea's document and its take are on disk. A screenshot
of the window is written to the output folder.

    program_under_xvfb.py PROGRAM OUTPUT_FOLDER

The window's geometry is fixed through the stored "ViewData" (1024 x 768 at 0, 0), so the buttons are where
the main view's layout puts them: the idea space's "New Idea" button, the transport bar's Record button and
the header's "IdeaSpace" button.
"""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 1024, 768
NEW_IDEA = (70, 102 + 27)       # idea space at (0, 102); its New Idea button at (10, 10, 120, 35)
RECORD = (896 + 30, 666 + 41 + 30)  # transport bar at (0, 666); Record at (896, 41, 61, 61)
RETURN_TO_ZERO = (774 + 30, 666 + 41 + 30)  # Return to Zero at (774, 41, 61, 61)
IDEA_SPACE = (128 + 64, 51)     # header at (0, 0, 512, 102): the second of four 128-wide buttons
# The idea screen at (0, 102, 1024, 564) shows the track strip: with no track selected, track i's handle is
# centred at x = 1024 / 8 and y = 141 i + 70 (rows of 564 / 4); the selected track's at y = 0.33 x 564.
TRACK_HANDLES = [(128, 102 + 141 * i + 70) for i in range(4)]
SELECTED_HANDLE = (128, 102 + 186)


def record_into_two_chosen_tracks(click, screenshot_to, env):
    """On the idea screen, chooses track 1 on the track strip and records a take from the start, then
    chooses track 2 and records another from the start, with a JACK metronome playing into the program's
    inputs so that the takes hold clicks; releases the choice and returns to zero, so that both waveforms
    show, and saves a screenshot of the screen. The caller checks that two takes were written."""
    metro = subprocess.Popen(["jack_metro", "-n", "metro", "-b", "300", "-f", "880", "-D", "60"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        ports = run(["jack_lsp"], env, check=False).stdout.split("\n")
        sources = [p for p in ports if p.startswith("metro:")]
        inputs = [p for p in ports if p and not p.startswith(("system:", "metro:")) and "in" in p.split(":")[-1]]
        for source in sources[:1]:
            for port in inputs:
                run(["jack_connect", source, port], env, check=False)
        for track in (0, 1):
            click(RETURN_TO_ZERO)
            time.sleep(0.5)
            click(TRACK_HANDLES[track])  # choose the track on the screen
            time.sleep(1.5)               # the lanes' selection animation
            click(RECORD)
            time.sleep(6)                 # the count-in (one measure at 95 BPM), then about three seconds
            click(RECORD)
            time.sleep(1.5)
            click(SELECTED_HANDLE)        # release the choice: every lane shows again
            time.sleep(1.5)
        click(RETURN_TO_ZERO)
        time.sleep(1)
        screenshot_to("program-tracks.png")
    finally:
        metro.terminate()
        metro.wait(timeout=10)


def wait_for(predicate, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.2)
    raise RuntimeError("timed out waiting for " + what)


def run(args, env, check=True):
    result = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed ({result.returncode}): {result.stdout}")
    return result


def flac_seconds(path):
    """The length of a FLAC file from its stream information (0 when it is not a FLAC file)."""
    with open(path, "rb") as f:
        head = f.read(42)
    if len(head) < 42 or head[:4] != b"fLaC":
        return 0.0
    info = head[8:42]
    rate = int.from_bytes(info[10:13], "big") >> 4
    frames = int.from_bytes(info[13:18], "big") & ((1 << 36) - 1)
    return frames / rate if rate else 0.0


def free_display():
    for number in range(150, 250):
        if not os.path.exists(f"/tmp/.X{number}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return number
    raise RuntimeError("no free X display number")


def main():
    program, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for tool in ("Xvfb", "jackd", "xdotool", "import"):
        if shutil.which(tool) is None:
            print(f"missing tool: {tool} (scripts/deps installs it)")
            return 1
    os.makedirs(out, exist_ok=True)
    home = tempfile.mkdtemp(prefix="norvane-program-")
    data = os.path.join(home, ".config", "Norvane")
    os.makedirs(data)
    with open(os.path.join(data, "Norvane.settings"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                '  <VALUE name="IsInitialLaunch" val="0"/>\n'
                f'  <VALUE name="ViewData"><ViewData X="0" Y="0" Width="{WIDTH}" Height="{HEIGHT}" DisplayMode="0"/>'
                '</VALUE>\n</PROPERTIES>\n')
    with open(os.path.join(data, "NRDeviceConfig.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
                ' audioDeviceRate="48000" audioDeviceBufferSize="512"/>\n')

    display = free_display()
    server = f"norvane{os.getpid()}"
    env = dict(os.environ, HOME=home, DISPLAY=f":{display}", JACK_DEFAULT_SERVER=server,
               JACK_NO_AUDIO_RESERVATION="1", ASAN_OPTIONS="detect_leaks=0:abort_on_error=1")
    children = []
    window = []
    log = open(os.path.join(out, "program.log"), "w")
    try:
        children.append(subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        children.append(subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000",
                                          "-p", "512"], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display}"), 20, "the virtual screen")
        wait_for(lambda: run(["jack_lsp"], env, check=False).returncode == 0, 20, "the JACK server")

        app = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
        children.append(app)

        def find_window():
            # The window's peer is made again when it switches to the native title bar: take the visible one.
            found = run(["xdotool", "search", "--onlyvisible", "--name", "^Norvane$"], env, check=False).stdout.split()
            window[:] = found[-1:]
            return bool(found)

        wait_for(find_window, 60, "the main window")
        time.sleep(8)  # start-up thread: device, account status, first sync attempt
        wait_for(find_window, 10, "the main window")

        # A second start hands over to the running program and exits; no second window opens.
        second = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
        children.append(second)
        second.wait(timeout=30)
        visible = run(["xdotool", "search", "--onlyvisible", "--name", "^Norvane$"], env, check=False).stdout.split()
        if len(visible) != 1:
            print(f"FAILED: {len(visible)} windows after a second start")
            return 1

        def screenshot():
            run(["import", "-window", window[0], os.path.join(out, "program.png")], env, check=False)

        def click(point):
            run(["xdotool", "mousemove", "--window", window[0], str(point[0]), str(point[1]), "click", "1"], env)

        ideas_root = os.path.join(home, "Documents", "Norvane Ideas")
        # Signed out and no idea open: the start-up shows the account screen. Go to the library first.
        click(IDEA_SPACE)
        time.sleep(1)
        click(NEW_IDEA)
        wait_for(lambda: glob.glob(os.path.join(ideas_root, "*", "*.nr")), 30, "the new idea's document")
        time.sleep(1)
        record_into_two_chosen_tracks(
            click, lambda name: run(["import", "-window", window[0], os.path.join(out, name)], env, check=False), env)
        click(IDEA_SPACE)  # going back to the library saves the idea at once
        time.sleep(2)
        screenshot()

        app.send_signal(signal.SIGINT)
        if app.wait(timeout=60) != 0:
            print(f"FAILED: the program ended with {app.returncode}")
            return 1

        documents = glob.glob(os.path.join(ideas_root, "*", "*.nr"))
        print("idea files:", sorted(glob.glob(os.path.join(ideas_root, "**"), recursive=True)))
        # The dummy driver captures silence, which FLAC packs into almost nothing: judge a take by its length.
        takes = [t for t in glob.glob(os.path.join(ideas_root, "*", "Audio", "*.flac")) if flac_seconds(t) > 1.0]
        print("documents:", documents)
        print("takes:", [(t, flac_seconds(t)) for t in takes])
        if len(documents) != 1 or len(takes) < 2:
            print("FAILED: expected one idea document and a take on each of two tracks")
            return 1
        folder = os.path.basename(os.path.dirname(documents[0]))
        if os.path.basename(documents[0]) != folder + ".nr":
            print("FAILED: the document is not named after its folder")
            return 1
        print("passed")
        return 0
    except Exception:
        if window:
            run(["import", "-window", window[0], os.path.join(out, "program-failed.png")], env, check=False)
        raise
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
