#!/usr/bin/env python3
"""Starts the real program on a virtual screen with a window manager (twm), a private HOME and a JACK server
running its dummy driver, and uses it as a person would, quitting it each way there is:

1. first start, with a stored session the sync service (a stand-in in this script) holds its answer to: the
   header's idea space button clicked and another order picked while the start-up waits for it, then the
   service rejects the session while another process holds the settings file; the start-up ends all the same, leaving the idea space the
   user chose rather than the account screen it would show; a second start exits without a second window;
   a new idea; a take recorded with the
   transport bar's Record button, then one on each of two tracks chosen on the track strip (a screenshot
   shows their waveforms); in the idea space a note typed into the idea's properties, then a name after a
   click on the name field: Chinese and emoji pasted from the X clipboard (drawn with their glyphs, not as boxes
   or nothing) and Latin typed, then two tags typed one straight after the other, each ended by Return, and saved
   with "Save Changes" reach the library row (the name as UTF-8); the window moved, then twenty sort menus and a resize
   there and back leave it where it is, and four message boxes open centred on it, stay put and leave it
   where it is; quit with Ctrl+Q;
2. restart: the window is where it was left, the idea's document, its take and the settings are on disk,
   the note in the document and the library row; quit with SIGTERM (a session logout);
3. restart: the same; quit with the window manager's close (twm's f.delete, bound to Alt+F4 here);
4. restart: the same; quit with SIGINT (Ctrl+C in a terminal);
5. restart as a first start ("IsInitialLaunch" set again): the welcome page's "Start Tutorial", then the
   tutorial walked to its end as a user would, clicking what each step uncovers (two takes, the idea's
   properties, the idea space, the account choice and the account creation form's "Close", or "Exit Tutorial"
   when the form has no controls to uncover); the veil goes, the tutorial's idea keeps its takes; quit with
   Ctrl+Q;
6. a true first start, with an empty data folder: the window the program places has its frame inside the work
   area, and keeps it there after a rest; quit with Ctrl+Q;
7. a start on a second virtual screen whose X server has no OpenGL (its GLX extension off, as on some remote
   displays): the window draws without its OpenGL context and shows the idea space on a click; quit with
   SIGTERM.

Every quit must end the program with exit status 0, under AddressSanitizer with leak detection on. The test
waits for the window, its controls and the program's state by events (the windows the X server holds, the
program's log lines, files on disk, X's own map and unmap events, pixels of the window: a track handle drawn
where the lanes settle, a tutorial callout faded in), never by a fixed pause; a pause only gives a take or
playback its length, or makes the rest after which the framework sends a window's position again. A click that
may be repeated safely is made again, a bounded number of times, and the output says how often. Windows and
pixels are read from the X server in the test's own process (tests/support/x_screen.py). Screenshots of the
window are written to the output folder.

    program_under_xvfb.py PROGRAM OUTPUT_FOLDER

The window's size is fixed through the stored "ViewData" (1024 x 768), so the buttons are where the main
view's layout puts them: the idea space's "New Idea" button, the transport bar's Record button and the
header's "IdeaSpace" button.
"""

import fcntl
import glob
import http.server
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import x_screen  # noqa: E402

WIDTH, HEIGHT = 1024, 768
NEW_IDEA = (27, 102 + 27)           # idea space header at (0, 102, 1024, 55); its New Idea button at its left
LIBRARY_HEADER = (300, 102 + 3)     # a bare point of that header's light grey background
RECORD = (896 + 30, 666 + 41 + 30)  # transport bar at (0, 666); Record at (896, 41, 61, 61)
IDEA_SPACE = (128 + 64, 51)         # header at (0, 0, 512, 102): the second of four 128-wide buttons
RETURN_TO_ZERO = (774 + 30, 666 + 41 + 30)  # Return to Zero at (774, 41, 61, 61)
PLAY = (835 + 30, 666 + 41 + 30)    # Play at (835, 41, 61, 61)
# The idea screen at (0, 102, 1024, 564) shows the track strip: with no track selected, track i's handle is
# centred at x = 1024 / 8 and y = 141 i + 70 (rows of 564 / 4); the selected track's at y = 0.33 x 564.
TRACK_HANDLES = [(128, 102 + 141 * i + 70) for i in range(4)]
SELECTED_HANDLE = (128, 102 + 186)
MOVED_TO = (180, 120)               # where the test moves the window
SCREEN = (1280, 1024)               # the virtual screen
SORT = (632 + 27, 102 + 27)         # the idea space header's sort button at (632, 0, 55, 55)
# The welcome page at 1024 x 768: "Start Tutorial" at (206, 666, 100, 51), in the left half of the bottom fifth.
START_TUTORIAL = (206 + 50, 666 + 25)
# A point of the tutorial's veil that no step's callout, hole or exit button covers at 1024 x 768.
VEIL = (WIDTH - 20, HEIGHT // 2)

# twm as a plain window manager: windows placed where they ask to be, Alt+F4 closes the window under the
# pointer the way the window manager's own close does (WM_DELETE_WINDOW), and focus follows the pointer.
TWMRC = """NoGrabServer
RandomPlacement
UsePPosition "on"
"F4" = m : window|title|frame : f.delete
"""

# LeakSanitizer: JUCE's OpenGL context keeps the visual list that XGetVisualInfo allocates for the
# context's whole life and never frees it (752 bytes, once per process). That allocation only, by the
# Xlib function that makes it; any other leak still fails the test.
LSAN_SUPPRESSIONS = "leak:XGetVisualInfo\n"
# The visual list holds two 56-byte blocks that nothing else references, so LeakSanitizer reports them as
# indirect leaks of the suppressed one; they were allocated by a graphics library that is unloaded before
# the report, so their stacks end in an address no symbol covers and no suppression can name them. A quit
# while a message box is shown leaves one more such block, 128 bytes from realloc in the unloaded graphics
# library (reported as a direct leak; with the graphics libraries kept loaded, LD_PRELOAD of libGLX_mesa and
# its driver, nothing at all is reported, so the library's own data still refers to it). The program therefore
# exits with LeakSanitizer's own status (LEAK_STATUS) on a report, and the test accepts a report only when it
# holds nothing but such blocks: each from calloc or realloc with no symbol past the allocator, 1 KiB at most
# in all. A leak of the program's own code has its function names in the stack and fails the test.
LEAK_STATUS = 23


class Failure(Exception):
    pass


def wait_for(predicate, timeout, what):
    """Polls a condition the program makes true (a file, a log line, an exit); fails after timeout."""
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def run(args, env, check=True, timeout=60):
    result = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=timeout)
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(args)} failed ({result.returncode}): {result.stdout}")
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
    raise Failure("no free X display number")


def start_screen(env, twmrc, services, what, *options):
    """Starts a virtual screen at env's DISPLAY (Xvfb with the given options) and twm on it, adding both to
    services; returns the screen once twm has taken charge of it."""
    number = env["DISPLAY"][1:]
    services.append(subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                      "-nolisten", "tcp", *options],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}"), 20, what)
    services.append(subprocess.Popen(["twm", "-display", f":{number}", "-f", twmrc], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    screen = x_screen.Screen(env["DISPLAY"])
    # twm marks the root window once it has taken charge of the screen.
    wait_for(lambda: screen.property(screen.root, "_MIT_PRIORITY_COLORS") is not None, 20,
             f"the window manager of {what}")
    return screen


def read_settings(path):
    """The settings file's values by name; "ViewData" as (x, y, width, height)."""
    values = {}
    for value in ElementTree.parse(path).getroot().iter("VALUE"):
        view = value.find("ViewData")
        if view is not None:
            values["ViewData"] = tuple(int(view.get(k)) for k in ("X", "Y", "Width", "Height"))
        else:
            values[value.get("name")] = value.get("val")
    return values


def only_graphics_library_blocks(log):
    report = log[log.find("ERROR: LeakSanitizer"):]
    leaks = re.findall(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in \d+ object\(s\) allocated from:\n((?:\s+#\d+ .*\n)+)",
                       report, re.MULTILINE)
    if not leaks or "SUMMARY: AddressSanitizer" not in report:
        return False
    total = 0
    for _kind, size, stack in leaks:
        frames = stack.strip().splitlines()
        if not any(f"in __interceptor_{allocator}" in frames[0] for allocator in ("calloc", "realloc")):
            return False
        if any(" in " in frame for frame in frames[1:]):  # a symbol past the allocator: a real leak
            return False
        total += int(size)
    return total <= 1024


def is_handle(colour):
    """A track handle's middle bar (light grey, white under the pointer); lanes, waveforms and the veil are not."""
    return min(colour) >= 180 and max(colour) - min(colour) <= 30


def strip_state(current):
    """The track strip as drawn: "released" when every lane shows its handle, "chosen" when only the chosen
    lane's handle shows (at the top), None while the lanes move or a handle is still sliding away."""
    pixel = current.picture(TRACK_HANDLES + [SELECTED_HANDLE])
    lanes = [is_handle(pixel(p)) for p in TRACK_HANDLES]
    if all(lanes):
        return "released"
    if is_handle(pixel(SELECTED_HANDLE)) and not lanes[0] and not lanes[3]:
        return "chosen"
    return None


def wait_for_strip(current, state, what, timeout=60):
    """Waits until the strip is drawn in state and stays so (two looks in a row): the lanes have settled and
    the handles are back where a click reaches them."""
    seen = []

    def settled():
        seen.append(strip_state(current))
        return seen[-2:] == [state, state]

    wait_for(settled, timeout, what)


def wait_until_idle(current, what):
    """Waits until the transport bar shows the transport stopped: Play grey, not cyan, and Record red. The
    bar and the track views learn of the stop from the same message, and the views ignore their handles
    while they still think they record."""
    def idle():
        pixel = current.picture([PLAY, RECORD])
        play, record = pixel(PLAY), pixel(RECORD)
        return is_handle(play) and record[0] > 150 and record[1] < 100

    wait_for(idle, 60, what)


def record_after_count_in(current, since, seconds):
    """Lets a take record for seconds after its count-in: the count-in's end is logged once the audio has played
    it, which on a loaded machine may be well after the wall clock's count-in length."""
    current.wait_for_log(r"NRController::CountInEnded -- the count-in is over", 30, "the count-in to end", since)
    time.sleep(seconds)


def click_for_log(current, point, pattern, what, timeout=45):
    """Clicks a button and waits for the log line its click writes; without it after timeout seconds, the
    click was lost (on a loaded machine a press now and then reaches the button without its release, which
    leaves the button drawn pressed): the click is made again, at most twice. Returns the line's match and the
    clicks made again."""
    for attempt in range(3):
        since = len(current.text())
        current.click(point)
        try:
            return current.wait_for_log(pattern, timeout, what, since), attempt
        except Failure:
            if attempt == 2:
                raise
            print(f"no {what} {timeout} s after a click at {point} (drawn {current.pixel(point)} there); clicking again")
    raise Failure(what)


def click_handle(current, point, state, what):
    """Clicks a track handle until the strip shows state, at most three times; a click is made again only
    while the strip still shows the settled state the click should have left. Returns the clicks made again."""
    before = strip_state(current)
    for attempt in range(3):
        current.click(point)
        try:
            wait_for_strip(current, state, what, timeout=45)
            return attempt
        except Failure:
            if attempt == 2 or strip_state(current) != before:
                raise
            print(f"chosen tracks: the click at {point} left the strip as it was; clicking again")
    return 2


def record_into_chosen_tracks(current, env, out, tracks):
    """On the idea screen, chooses each track on the track strip and records a take on it from the start,
    with a JACK metronome playing into the program's inputs so that the takes hold clicks; releases the
    choice and returns to zero, so that every waveform shows, and saves a screenshot of the screen.
    Returns how many choices had to be made again (a take that started on another track or came out short)."""
    since = len(current.text())
    metro = subprocess.Popen(["jack_metro", "-n", "metro", "-b", "300", "-f", "880", "-D", "60"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    retries = 0
    try:
        ports = []

        def metronome_ports():
            ports[:] = run(["jack_lsp"], env, check=False).stdout.split("\n")
            return any(p.startswith("metro:") for p in ports)

        wait_for(metronome_ports, 20, "the JACK metronome")
        sources = [p for p in ports if p.startswith("metro:")]
        inputs = [p for p in ports if p and not p.startswith(("system:", "metro:")) and "in" in p.split(":")[-1]]
        for port in inputs:
            run(["jack_connect", sources[0], port], env, check=False)
        # The connection makes JACK restart the program's device with its second input: no take may start
        # while that happens.
        current.wait_for_log(r"audio device opened: JACK .*, 2 in\b", 20,
                             "the audio device to come back with the metronome connected", since)
        # The first take left its track chosen: release it, so that every lane shows and can be chosen.
        wait_until_idle(current, "the transport to stop after the first take")
        wait_for_strip(current, "chosen", "the first take's track to show as chosen")
        retries += click_handle(current, SELECTED_HANDLE, "released",
                                "every lane to show after releasing the first take's track")
        for track in tracks:
            for attempt in range(3):
                current.click(RETURN_TO_ZERO)
                # choose the track on the screen
                retries += click_handle(current, TRACK_HANDLES[track], "chosen", f"track {track + 1} to show as chosen")
                since = len(current.text())
                started, again = click_for_log(current, RECORD, r"take started: track (\d+)\b",
                                               f"take started on track {track + 1}")
                retries += again
                record_after_count_in(current, since, 2.0)  # the take's length after the count-in
                stopped, again = click_for_log(current, RECORD, r"take stopped: track \d+, file .*, (-?\d+) samples",
                                               f"end of the take on track {track + 1}")
                retries += again
                wait_until_idle(current, f"the transport to stop after the take on track {track + 1}")
                # release the choice: every lane shows again
                retries += click_handle(current, SELECTED_HANDLE, "released",
                                        f"every lane to show after the take on track {track + 1}")
                if int(started.group(1)) == track and int(stopped.group(1)) >= 48000:
                    break
                retries += 1
                print(f"chosen tracks: the take meant for track {track + 1} went to track "
                      f"{int(started.group(1)) + 1} with {stopped.group(1)} samples; choosing again")
            else:
                raise Failure(f"no take could be recorded on track {track + 1} chosen on the screen")
        current.click(RETURN_TO_ZERO)
        wait_for_strip(current, "released", "the lanes after returning to zero")
        current.save_picture("program-tracks.png")
    finally:
        metro.terminate()
        metro.wait(timeout=10)
    return retries


class RootWatch:
    """The screen's top-level windows as X reports them: xev, listening on the root window, writes every window
    mapped or unmapped there, in order. A pop-up is seen by its own map and unmap, without polling, so one that
    opens and closes between two looks is not missed."""

    def __init__(self, env, path):
        self.path = path
        self.file = open(path, "w")
        self.process = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"], env=env,
                                        stdout=self.file, stderr=subprocess.STDOUT)

    def offset(self):
        with open(self.path, errors="replace") as f:
            return len(f.read())

    def events(self, since):
        """("MapNotify" or "UnmapNotify", window, override redirect) of each event at or after the offset."""
        with open(self.path, errors="replace") as f:
            text = f.read()[since:]
        pattern = r"^(MapNotify|UnmapNotify) event,[^\n]*\n\s+event 0x[0-9a-f]+, window (0x[0-9a-f]+)(, override YES)?"
        return [(m.group(1), int(m.group(2), 16), m.group(3) is not None)
                for m in re.finditer(pattern, text, re.MULTILINE)]

    def wait_for_pop_up(self, since, timeout, what):
        """The first window without a frame (a pop-up: menu, message box) mapped at or after the offset."""
        found = []

        def mapped():
            found[:] = [w for kind, w, override in self.events(since) if kind == "MapNotify" and override]
            return bool(found)

        wait_for(mapped, timeout, what)
        return found[0]

    def unmapped(self, window, since):
        return any(kind == "UnmapNotify" and w == window for kind, w, _ in self.events(since))

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.file.close()


# A rest: the framework drops a window's picture when it has not painted for three seconds, and with the next
# picture it sends the window's position again (content position less the frame's extents). A window that each
# of those sends moves down by a title bar is caught only after such a rest. The pause makes the condition the
# step tests; it waits for nothing.
REST = 3.5


# Points of the idea space's bare background that the sort menu (338 x 158, below the sort button and
# reaching to its right) covers: after the menu closed, the window has painted itself there again once they
# show what they showed before.
UNDER_SORT_MENU = [(700, 200), (800, 250), (900, 290), (750, 300)]


def pop_ups_leave_the_window(current, env, placed, watch):
    """Twenty sort menus and a resize there and back, the window's rectangle unchanged and painted again where
    each menu was; every fifth menu and each resize come after a rest. A menu is seen by X's own map and unmap events; a click that opened no menu
    within 45 seconds is made again (at most twice), and so is a menu that closed before Escape was pressed.
    Returns the clicks made again."""
    retries = 0
    for number in range(20):
        what = f"sort menu {number + 1}"
        if number % 5 == 0:
            time.sleep(REST)
        pixel = current.picture(UNDER_SORT_MENU)
        background = [pixel(p) for p in UNDER_SORT_MENU]
        for attempt in range(3):
            since = watch.offset()
            current.click(SORT)
            try:
                menu = watch.wait_for_pop_up(since, 45, what)
            except Failure:
                if attempt == 2:
                    raise
                retries += 1
                print(f"{what}: no menu 45 s after a click at {SORT}; clicking again")
                continue
            if not watch.unmapped(menu, since):
                break
            if attempt == 2:
                raise Failure(f"{what} closed by itself three times")
            retries += 1
            print(f"{what}: the menu closed before Escape; clicking again")
        run(["xdotool", "key", "Escape"], env)
        wait_for(lambda: watch.unmapped(menu, since), 20, f"{what} to close")
        wait_for(lambda: [current.picture(UNDER_SORT_MENU)(p) for p in UNDER_SORT_MENU] == background, 20,
                 f"the window to paint where {what} was")
        if current.geometry() != placed:
            raise Failure(f"after {what} the window is at {current.geometry()}, not at {placed}")
    for size in ((WIDTH - 24, HEIGHT - 28), (WIDTH, HEIGHT)):
        time.sleep(REST)
        run(["xdotool", "windowsize", current.window, str(size[0]), str(size[1])], env)
        wait_for(lambda: current.geometry()[2:] == size, 20, f"the window to be resized to {size}")
        # The program has laid itself out at the new size once it paints the header's light grey up to the
        # window's right edge (a part that a smaller window did not have is not painted before).
        wait_for(lambda: min(current.pixel((size[0] - 3, 3))) >= 190, 20, f"the window to paint itself at {size}")
        if current.geometry() != placed[:2] + size:
            raise Failure(f"resized to {size}, the window is at {current.geometry()}, not at {placed[:2] + size}")
        if current.geometry()[:2] != placed[:2]:
            raise Failure(f"resized to {size}, the window is at {current.geometry()}, not at {placed}")
    return retries


def window_geometry(screen, window):
    """A window's content rectangle on the screen (x, y, width, height), as X reports it."""
    rect = screen.geometry(window)
    if rect is None:
        raise Failure(f"the window {window} is gone")
    return rect


def window_frame(screen, window):
    """The rectangle of the window manager's frame around a window (its X border included): the window's
    ancestor that is a child of the root window."""
    rect = screen.frame(window)
    if rect is None:
        raise Failure(f"the window {window} is gone")
    return rect


# The idea properties panel at 1024 x 768: (237, 112, 550, 544), inside it its name field at (61, 10, 228, 25), its
# tags button at (59, 45, 232, 25), its notes field at (61, 90, 228, 245) and its "Save Changes" button at
# (420, 494, 120, 40); its frame's left edge at x 237. The tags page covers the panel at (5, 5, 540, 534), its
# tag box at (10, 10, 530, 25) and its "Close" at (230, 489, 90, 45) in the panel.
PROPERTIES = (957 + 30, 666 + 41 + 30)  # the transport bar's properties button, right of Play in the idea space
NAME_FIELD = (237 + 61 + 114, 112 + 10 + 12)
TAGS_BUTTON = (237 + 59 + 116, 112 + 45 + 12)
NOTES_FIELD = (237 + 61 + 114, 112 + 90 + 120)
SAVE_CHANGES = (237 + 420 + 60, 112 + 494 + 20)
PANEL_EDGE = [(237, 112 + 200), (237, 112 + 400)]
TAG_BOX = (237 + 10 + 150, 112 + 10 + 12)
TAGS_CLOSE = (237 + 230 + 45, 112 + 489 + 22)
# A grid over the middle of the panel, where it shows its notes, statistics and icon, and the tags page nothing
# but its dark teal background, the panel's own (below its tag box and the first row of chips).
UNDER_TAGS_PAGE = [(237 + x, 112 + y) for x in range(20, 530, 20) for y in range(100, 480, 20)]
PAGE_BACKGROUND = (0, 30, 35)
NOTE = "Typed and saved without Return"
# The name: Chinese and emoji pasted from the X clipboard (a way to enter them that every user has; xdotool's own
# typing of characters the keyboard map lacks remaps a key for each and was seen to lose some), then Latin typed
# with keys. A space around each pasted character keeps each one's ink apart from its neighbours' (see
# name_drawn_with_glyphs).
PASTED = "吉 他 🎸 🎹 "
NAME = PASTED + "Renamed-by-keys"
TAGS = ("one", "two")
NAME_RECT = (237 + 61 + 3, 112 + 10 + 3, 228 - 6, 25 - 6)  # the name field inside its outline, as NAME_FIELD


def region(current, rect):
    """The pixels of a rectangle of the window as rows of (red, green, blue); None when it cannot be read."""
    picture = current.screen.picture(current.window, rect)
    if picture is None or (picture.width, picture.height) != rect[2:]:
        return None
    return picture.rows()


def glyph_inks(rows):
    """The characters drawn in a one-line field, left to right, each as its ink per pixel row: a character's ink
    is how far its pixels lie from the field's background (its most common colour), and characters are the runs
    of columns with ink, split where at least two columns in a row have none (a space; a gap of one column may
    lie inside a Chinese character)."""
    counts = {}
    for row in rows:
        for colour in row:
            counts[colour] = counts.get(colour, 0) + 1
    background = max(counts, key=counts.get)
    ink = [[max(abs(a - b) for a, b in zip(colour, background)) for colour in row] for row in rows]
    inked = [max(row[x] for row in ink) >= 48 for x in range(len(rows[0]))]
    runs, start, blank = [], None, 0
    for x, has_ink in enumerate(inked + [False, False]):
        if has_ink:
            if start is None:
                start = x
            blank = 0
        elif start is not None:
            blank += 1
            if blank == 2:
                runs.append((start, x - 2))
                start = None
    return [[sum(row[a:b + 1]) for row in ink] for a, b in runs], runs


def profile_difference(first, second):
    """How unlike two characters' ink per row are: 0 for the same shape drawn anywhere along the line (the ink of
    a row does not depend on where the anti-aliasing put it across the columns), towards 1 for shapes unlike."""
    total = sum(first) + sum(second)
    return sum(abs(a - b) for a, b in zip(first, second)) / total if total else 0.0


# Two characters drawn with their real glyphs differ this much at least in their ink per row; the same
# replacement box twice differs by its anti-aliasing only.
GLYPHS_UNLIKE = 0.15


def name_drawn_with_glyphs(current, out):
    """Waits until the name field shows the pasted characters (two looks alike), then checks that each pair (the
    two Chinese characters, the two emoji) is drawn with two different glyphs, not twice the same replacement box
    and not nothing. Returns the two pairs' differences."""
    seen = []

    def drawn():
        rows = region(current, NAME_RECT)
        if rows is None:
            return False
        profiles, runs = glyph_inks(rows)
        seen.append((profiles[:4], runs[:4]))
        return len(profiles) >= 4 and len(seen) >= 2 and seen[-1] == seen[-2]

    try:
        wait_for(drawn, 20, "the pasted name drawn in the name field")
    except Failure:
        raise Failure(f"the name field does not show four characters apart after pasting {PASTED!r}: ink runs "
                      f"(first, last column) {seen[-1][1] if seen else None}")
    finally:
        current.save_picture("program-name.png", NAME_RECT)
    profiles, runs = seen[-1]
    chinese, emoji = profile_difference(profiles[0], profiles[1]), profile_difference(profiles[2], profiles[3])
    if chinese < GLYPHS_UNLIKE or emoji < GLYPHS_UNLIKE:
        raise Failure(f"the pasted name is drawn with boxes, not glyphs: ink per row differs by {chinese:.3f} between "
                      f"the Chinese characters and {emoji:.3f} between the emoji (glyphs differ by "
                      f"{GLYPHS_UNLIKE} at least); characters at columns {runs}")
    return chinese, emoji


def paste(current, env, text):
    """Puts text on the X clipboard (xclip owns it until the paste is done) and pastes it with Ctrl+V."""
    owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-in"], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        owner.stdin.write(text.encode())
        owner.stdin.close()
        wait_for(lambda: run(["xclip", "-selection", "clipboard", "-out"], env, check=False, timeout=10).stdout == text,
                 20, "the text on the X clipboard")
        run(["xdotool", "key", "--clearmodifiers", "ctrl+v"], env)
        return owner
    except BaseException:
        owner.terminate()
        owner.wait(timeout=10)
        raise


def stored_name(database, uuid):
    """The bytes of an idea's name in the library row, as stored."""
    connection = sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=10)
    try:
        row = connection.execute("SELECT CAST(name AS BLOB) FROM ideas WHERE uuid = ?", (uuid,)).fetchone()
        return bytes(row[0]) if row else None
    finally:
        connection.close()


def typed_text_lands_in_its_field(current, env, database):
    """Opens the selected idea's properties and types into them as a user would, with real keys: a note into
    its notes field, then, after a click on the name field, a new name over the old one (Ctrl+A selects it),
    then in the tags page two tags, each ended by Return, the second typed straight after the first; "Save
    Changes" without Return. Every key must land where it was typed: the library row must hold the note, the
    name and both tags as soon as the panel has closed. Returns the idea's uuid and the clicks made again."""
    def panel_shown():
        pixel = current.picture(PANEL_EDGE)
        return all(pixel(p)[2] >= 150 and pixel(p)[0] < 100 for p in PANEL_EDGE)  # its cyan frame

    retries = 0
    for attempt in range(3):
        current.click(PROPERTIES)
        try:
            wait_for(panel_shown, 45, "the idea properties panel")
            break
        except Failure:
            if attempt == 2:
                raise
            retries += 1
            print(f"properties: no panel 45 s after a click at {PROPERTIES}; clicking again")
    current.click(NOTES_FIELD)
    run(["xdotool", "type", "--delay", "30", NOTE], env)
    # The keys are queued before each click: the program handles them first, as a user's typing before a click.
    current.click(NAME_FIELD)
    run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], env)
    owner = paste(current, env, PASTED)
    try:
        drawn = name_drawn_with_glyphs(current, current.out)
    finally:
        owner.terminate()
        owner.wait(timeout=10)
    print(f"properties: the pasted name drawn with glyphs in its field (ink per row differs by {drawn[0]:.3f} between "
          f"the Chinese characters, {drawn[1]:.3f} between the emoji)")
    run(["xdotool", "type", "--delay", "30", NAME[len(PASTED):]], env)

    def tags_page_shown():
        pixel = current.picture(UNDER_TAGS_PAGE)
        return all(pixel(p) == PAGE_BACKGROUND for p in UNDER_TAGS_PAGE)

    current.click(TAGS_BUTTON)
    wait_for(tags_page_shown, 30, "the tags page over the panel")
    current.click(TAG_BOX)
    for tag in TAGS:
        run(["xdotool", "type", "--delay", "30", tag], env)
        run(["xdotool", "key", "Return"], env)
    current.click(TAGS_CLOSE)
    wait_for(lambda: not tags_page_shown(), 30, "the tags page to close")
    current.click(SAVE_CHANGES)
    wait_for(lambda: not panel_shown(), 45, "the properties panel to close after Save Changes")
    rows = []

    def saved():
        rows[:] = library_rows(database)
        return any(row[1:] == (NAME, NOTE, TAGS) for row in rows)

    try:
        wait_for(saved, 20, "the typed name, note and tags in the library")
    except Failure:
        raise Failure(f"after typing and Save Changes the library holds (uuid, name, notes, tags) {rows}, not "
                      f"{(NAME, NOTE, TAGS)}")
    uuid = next(row[0] for row in rows if row[1:] == (NAME, NOTE, TAGS))
    # The name's bytes as another program reads them: UTF-8, each character whole.
    if stored_name(database, uuid) != NAME.encode("utf-8"):
        raise Failure(f"the library stores the name as {stored_name(database, uuid)!r}, not as UTF-8 "
                      f"{NAME.encode('utf-8')!r}")
    return uuid, retries


def library_rows(database):
    """(uuid, name, notes, sorted tags) of every idea in the library database, read without writing to it."""
    if not os.path.exists(database):
        return []
    connection = sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=10)
    connection.text_factory = lambda data: data.decode("utf-8", "replace")  # text that is not UTF-8 shows as such
    try:
        rows = connection.execute("SELECT id, uuid, name, notes FROM ideas").fetchall()
        tags = connection.execute("SELECT ideas_tags.idea_id, tags.name FROM ideas_tags JOIN tags "
                                  "ON tags.id = ideas_tags.tag_id").fetchall()
        return [(uuid, name, notes, tuple(sorted(t for i, t in tags if i == row_id)))
                for row_id, uuid, name, notes in rows]
    finally:
        connection.close()


DELETE_ALL_TITLE = "Delete All Ideas"


def open_delete_all_box(current, env, what):
    """Opens the question that Ctrl+click on "New Idea" asks ("Delete All Ideas") and waits for its window.
    Returns the box's window and the clicks made again."""
    retries = 0
    for attempt in range(3):
        since = len(current.text())
        current.pointer_to(NEW_IDEA)
        run(["xdotool", "keydown", "ctrl", "click", "1", "keyup", "ctrl"], env)
        try:
            current.wait_for_log(r"NRController::ShowMessageBox -- .* shown to the user: " + DELETE_ALL_TITLE,
                                 45, what, since)
            break
        except Failure:
            if attempt == 2:
                raise
            retries += 1
            print(f"{what}: no box 45 s after a Ctrl+click at {NEW_IDEA}; clicking again")
    found = []

    def box_shown():
        found[:] = current.screen.windows_named(DELETE_ALL_TITLE)
        return bool(found)

    wait_for(box_shown, 30, f"{what} to show")
    return found[0], retries


def message_boxes_keep_their_place(current, env, placed, count):
    """Message boxes opened and answered, each centred on the window and staying there after a rest and a
    repaint, the window where it was after each one closed. The box is the question that Ctrl+click on "New
    Idea" asks ("Delete All Ideas"), answered "No" with Escape. Returns the clicks made again."""
    retries = 0
    # Points of the idea space's bare background under the box: after a box closed, the window has painted
    # itself again once they show what they showed before.
    centre_x, centre_y = WIDTH // 2, HEIGHT // 2
    under = [(centre_x + dx, centre_y + dy) for dx in (-150, 0, 150) for dy in (-40, 40)]
    for number in range(count):
        what = f"message box {number + 1}"
        pixel = current.picture(under)
        background = [pixel(p) for p in under]
        box, again = open_delete_all_box(current, env, what)
        retries += again

        def box_shown():
            return bool(current.screen.windows_named(DELETE_ALL_TITLE))

        shown = window_geometry(current.screen, box)
        # Centred on the window (the framework rounds the half to either side).
        expected = (placed[0] + (placed[2] - shown[2]) // 2, placed[1] + (placed[3] - shown[3]) // 2)
        if abs(shown[0] - expected[0]) > 1 or abs(shown[1] - expected[1]) > 1:
            raise Failure(f"{what} opened at {shown}, not centred on the window {placed} (at {expected})")
        time.sleep(REST)
        # The pointer onto "No" (88 x 40, right of "Yes" with 16 between them, centred, its bottom at 95 % of
        # the box): the box paints the button lit, its first picture after the rest.
        picture = current.screen.picture(box)
        no = (shown[0] + shown[2] // 2 + 52 - placed[0], shown[1] + int(0.95 * shown[3]) - 20 - placed[1])
        current.pointer_to(no)
        wait_for(lambda: current.screen.picture(box) != picture, 20, f"{what} to light its No button")
        if window_geometry(current.screen, box) != shown:
            raise Failure(f"{what} moved from {shown} to {window_geometry(current.screen, box)} when it painted again")
        run(["xdotool", "key", "Escape"], env)
        wait_for(lambda: not box_shown(), 20, f"{what} to close after Escape")

        def painted_again():
            pixel = current.picture(under)
            return [pixel(p) for p in under] == background

        wait_for(painted_again, 20, f"the window to paint where {what} was")
        if current.geometry() != placed:
            raise Failure(f"after {what} closed the window is at {current.geometry()}, not at {placed}")
    return retries


def own_assertions_hold(out):
    """The program is a debug build: each of its own assertions that failed (a thread using the open idea that
    does not own it, say) left a line in its log. JUCE's own checks of the software renderer are not ours."""
    failed = {}
    for log in sorted(glob.glob(os.path.join(out, "program-*.log"))):
        with open(log, errors="replace") as f:
            for where in re.findall(r"JUCE Assertion failure in (\S+)", f.read()):
                if not where.startswith("juce_"):
                    failed[where] = failed.get(where, 0) + 1
    if failed:
        raise Failure("the program's own assertions failed: " +
                      ", ".join(f"{where} ({count} times)" for where, count in sorted(failed.items())))


def centre(rect):
    return (rect[0] + rect[2] // 2, rect[1] + rect[3] // 2)


def parse_step(line):
    """A logged tutorial step: its holes, callouts and the controls it waits for (overlay coordinates, which
    are the window's)."""
    rect = r"(-?\d+) (-?\d+) (\d+) (\d+)"
    holes = [tuple(int(v) for v in m) for m in re.findall(r"hole " + rect, line)]
    callouts = [tuple(int(v) for v in m) for m in re.findall(r"callout " + rect, line)]
    targets = {m[0]: tuple(int(v) for v in m[1:]) for m in re.findall(r'waits for "([^"]*)" at ' + rect, line)}
    return holes, callouts, targets


def edge_points(box):
    """Points of a callout's bubble just inside its edge, where no text is."""
    x, y, w, h = box
    return [(x + w // 2, y + 3), (x + 4, y + h // 2), (x + w - 5, y + h // 2), (x + w // 2, y + h - 4),
            (x + 4, y + 4), (x + w - 5, y + 4), (x + 4, y + h - 5), (x + w - 5, y + h - 5)]


def callout_shown(pixel, box, old_boxes):
    """Whether a callout is drawn fully faded in: its bubble is opaque light grey (245) where no text is. Only
    points outside the previous step's callouts count: those stay drawn until the old step has faded out."""
    def bubble(p):
        return min(pixel(p)) >= 243

    new_only = [p for p in edge_points(box) if not any(inside(p, old) for old in old_boxes)]
    if new_only:
        return any(bubble(p) for p in new_only)
    # The new callout lies within an old one: the part of the old one outside it must be gone as well.
    old_only = [p for old in old_boxes for p in edge_points(old) if not inside(p, box)]
    return any(bubble(p) for p in edge_points(box)) and bool(old_only) and not any(bubble(p) for p in old_only)


# The steps that point at a track handle: it must be drawn in its hole, so the lanes have settled.
HANDLE_STEPS = (2, 9, 10)


def tutorial_step(current, step, since):
    """Waits until a tutorial step is shown and takes clicks: its callouts have faded in (so the old step's
    holes are gone and the new ones open) and, for a track handle, the lanes have settled with the handle
    drawn in its hole. Returns the step's holes and the controls it waits for, from the latest line the
    program logged for the step (a layout or the lanes settling log a changed place again)."""
    pattern = rf"WalkthroughManager::ShowStep -- step {step}\b.*"
    current.wait_for_log(pattern, 60, f"tutorial step {step}", since)
    before = re.findall(rf"WalkthroughManager::ShowStep -- step {step - 1}\b.*", current.text()[since:])
    old_callouts = parse_step(before[-1])[1] if before else []
    found = []

    def ready():
        holes, callouts, targets = parse_step(re.findall(pattern, current.text()[since:])[-1])
        found[:] = [holes, targets]
        looked_at = [p for box in callouts[-1:] + old_callouts for p in edge_points(box)]
        if step in HANDLE_STEPS and targets:
            looked_at.append(centre(next(iter(targets.values()))))
        pixel = current.picture(looked_at) if looked_at else None
        if callouts and not callout_shown(pixel, callouts[-1], old_callouts):
            return False
        if step in HANDLE_STEPS:
            return bool(targets) and is_handle(pixel(centre(next(iter(targets.values())))))
        return True

    try:
        wait_for(ready, 60, f"tutorial step {step} to be shown and take clicks")
    except Failure:
        current.save_picture(f"program-tutorial-step{step}.png")
        raise
    return found[0], found[1]


def inside(point, rect):
    return rect[0] <= point[0] < rect[0] + rect[2] and rect[1] <= point[1] < rect[1] + rect[3]


def walk_tutorial(current, out):
    """From the welcome page through the tutorial's steps to its end, clicking what each step points at.
    Returns how it ended, the colour of a veiled point just before, and how many clicks were made again.

    Each click waits until its step takes clicks (see tutorial_step). The tutorial hears every click its
    control takes, so a step that has not moved on after 20 seconds lost its click: the click is made again,
    at the control's latest place, at most twice, and the retries are counted."""
    since = len(current.text())
    # The tutorial's new idea is made at once on the click: without it, the click was lost and is made again.
    # The first click into a window that has just opened under the pointer was seen to lose its release (the
    # next press then reached the tutorial's veil as well): a click on the welcome page's bare background, which
    # does nothing there, comes first each time and leaves no button half pressed.
    for attempt in range(3):
        current.click(VEIL)
        time.sleep(1.0)  # the harmless click's release is done before the real one (nothing to see)
        current.click(START_TUTORIAL)
        try:
            current.wait_for_log(r"NRController::CreateOrLoadModel \(loading=0\)", 45, "the tutorial's idea", since)
            break
        except Failure:
            if attempt == 2:
                raise
    clicked = since
    ending, veiled, retries = None, None, 0
    for step in range(1, 24):
        holes, targets = tutorial_step(current, step, since)
        if step in (4, 12):
            # The take is logged as started when Record is pressed, before its one-bar count-in: let it record
            # 2.5 seconds after the count-in.
            current.wait_for_log(r"take started: track \d+", 30, "the tutorial's take to start", clicked)
            record_after_count_in(current, clicked, 2.5)
        elif step == 7:
            time.sleep(1.0)  # a moment of playback
        if step in (1, 13, 15, 20):
            point = VEIL                                # "Touch or click anywhere to continue."
        elif step == 17:
            point = (holes[0][0] + 27, holes[0][1] + 27)  # the picker's first icon
        elif step == 18:
            point = centre(holes[0])                    # the properties' cancel button (its X)
        elif step == 22:
            current.save_picture("program-tutorial-choice.png")
            point = centre(targets["Choice 0"])         # "I need to create an account."
        elif step == 23:
            veiled = current.pixel(VEIL)
            close = centre(targets["Close"]) if "Close" in targets else None
            if close is not None and any(inside(close, hole) for hole in holes):
                point, ending = close, "the form's Close"
            else:
                # A form without its language list and Submit button gets no holes: the way out is the
                # tutorial's own exit, in the bottom left corner at this step.
                point = (5 + 35, HEIGHT - 49 + 22)
                ending = "Exit Tutorial (the form has no language list and Submit button to uncover)"
        elif targets:
            point = centre(next(iter(targets.values())))
        else:
            raise Failure(f"tutorial step {step} waits for no control")
        next_step = (r"WalkthroughFinished -- tutorial ended" if step == 23
                     else rf"WalkthroughManager::ShowStep -- step {step + 1}\b")
        for attempt in range(3):
            clicked = len(current.text())
            current.click(point)
            try:
                current.wait_for_log(next_step, 45, f"the tutorial to leave step {step} after a click at {point}",
                                     clicked)
                break
            except Failure:
                if attempt == 2:
                    raise
                retries += 1
                print(f"tutorial: step {step} did not take the click at {point}; clicking again")
                current.save_picture(f"program-tutorial-step{step}.png")
                if step not in (1, 13, 15, 20, 23):
                    point = centre(next(iter(tutorial_step(current, step, since)[1].values())))
        if step in (4, 12):
            current.wait_for_log(r"take stopped: track \d+", 30, "the tutorial's take to end", clicked)
    return ending, veiled, retries


class HeldService:
    """A stand-in for the sync service on this machine: it holds its answer to the list of changed ideas (the
    start-up's question) until released, then rejects the session, as it does every other request at once."""

    def __init__(self):
        self.asked = threading.Event()
        self.released = threading.Event()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if "/Norvane/IdeaId" in self.path:
                    service.asked.set()
                    service.released.wait(120)
                self.answer()

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                self.answer()

            def answer(self):
                body = b'{"Result": 2}'
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/api"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


class Program:
    """One run of the program: its process, its log, its window."""

    def __init__(self, path, env, log_path, screen):
        self.env = env
        self.screen = screen
        self.log_path = log_path
        self.out = os.path.dirname(log_path)
        self.log = open(log_path, "w")
        self.process = subprocess.Popen([path], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.window = None

    def text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_for_log(self, pattern, timeout, what, since=0):
        """The first match of pattern in the log at or after the offset since."""
        found = []

        def seen():
            if self.process.poll() is not None:
                raise Failure(f"the program ended ({self.process.returncode}) while waiting for {what}")
            match = re.compile(pattern).search(self.text(), since)
            if match:
                found.append(match)
            return bool(match)

        wait_for(seen, timeout, what)
        return found[0]

    def wait_until_started(self, audio=True):
        """Waits for the window, the end of start-up and, with audio, the audio device opened (start-up has
        tried to open it by then: a start that only looks at the window need not wait for it)."""
        # The window's peer is made again when it switches to the native title bar: the wait is for the
        # visible one, then the controller's start-up (device, account state, last idea) must have finished
        # and the view must show the screen it chose (the line is logged on the message thread after that).
        # A window that goes away while the search walks the tree (the peer being made again) is passed over.
        try:
            self.wait_for_window()
            self.wait_for_log(r"NRController::StartupController -- start-up finished", 120, "the end of start-up")
            if audio:
                self.wait_for_log(r"audio device opened: JACK", 60, "the audio device")
        except Failure as failure:
            jack = run(["jack_lsp"], self.env, check=False, timeout=30).stdout.split()
            raise Failure(f"{failure}; the JACK server's ports: {jack}; {self.save_stacks()}")

    def wait_for_window(self):
        found = []

        def window_found():
            found[:] = self.screen.windows_named("Norvane")
            return bool(found)

        wait_for(window_found, 120, "the program's window")
        self.window = str(found[-1])

    def geometry(self):
        return window_geometry(self.screen, self.window)

    def picture(self, points=None):
        """The window as drawn now, as a function from a point to its (red, green, blue): one look for many
        points, reading only the part of the window that holds the points given (black outside that part and
        the window, or when it cannot be read)."""
        picture = self.screen.picture(self.window, x_screen.around(points) if points else None)
        return picture if picture is not None else (lambda point: (0, 0, 0))

    def pixel(self, point):
        """The window's colour at a point, as (red, green, blue)."""
        return self.screen.pixel(self.window, point)

    def save_picture(self, name, rect=None):
        """Writes the window (or a rectangle of it) as it shows now to a PNG file in the output folder, for a
        person to look at; nothing when it cannot be read."""
        picture = self.screen.picture(self.window, rect)
        if picture is not None:
            picture.write_png(os.path.join(self.out, name))

    def pointer_to(self, point):
        # xdotool's --sync waits for the pointer to move: a move to where it already is would wait in vain (15 s,
        # xdotool's own limit). The pointer stays where it was across the program's runs and the window's moves,
        # so where it is on the screen is asked each time.
        if self.screen.pointer() == self.screen.on_screen(self.window, point):
            return
        run(["xdotool", "mousemove", "--sync", "--window", self.window, str(point[0]), str(point[1])], self.env)

    def click(self, point):
        self.pointer_to(point)
        run(["xdotool", "click", "1"], self.env)

    def save_stacks(self):
        """Saves every thread's stack of the running program beside its log; says where (or why not)."""
        if shutil.which("gdb") is None or self.process.poll() is not None:
            return "no stacks (no gdb, or the program ended)"
        stacks = self.log_path[:-len(".log")] + "-stacks.txt"
        with open(stacks, "w") as f:
            try:
                subprocess.run(["gdb", "-p", str(self.process.pid), "-batch", "-ex", "thread apply all bt"],
                               stdout=f, stderr=subprocess.STDOUT, timeout=120)
            except subprocess.TimeoutExpired:
                f.write("gdb did not finish within 120 s\n")
        return f"its threads' stacks are in {os.path.basename(stacks)}"

    def end(self, timeout=60):
        """The exit status; a leak report of only the visual list's unnamed blocks counts as 0. A program that
        has not ended after timeout seconds fails the test, with every thread's stack saved beside its log."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout} s of being asked to quit; "
                          f"{self.save_stacks()}")
        finally:
            self.log.close()
        if status == LEAK_STATUS and only_graphics_library_blocks(self.text()):
            return 0
        return status


def main():
    program, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for tool in ("Xvfb", "twm", "jackd", "jack_lsp", "xdotool", "xev", "stdbuf", "xclip"):
        if shutil.which(tool) is None:
            print(f"missing tool: {tool} (scripts/deps installs it)")
            return 1
    os.makedirs(out, exist_ok=True)
    for old in glob.glob(os.path.join(out, "program*")):
        os.remove(old)
    home = tempfile.mkdtemp(prefix="norvane-program-")
    homes = [home]
    data = os.path.join(home, ".config", "Norvane")
    os.makedirs(data)
    settings_path = os.path.join(data, "Norvane.settings")
    with open(settings_path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                '  <VALUE name="IsInitialLaunch" val="0"/>\n'
                f'  <VALUE name="ViewData"><ViewData X="40" Y="30" Width="{WIDTH}" Height="{HEIGHT}" DisplayMode="0"/>'
                '</VALUE>\n</PROPERTIES>\n')
    with open(os.path.join(data, "NRDeviceConfig.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
                ' audioDeviceRate="48000" audioDeviceBufferSize="512"/>\n')
    twmrc = os.path.join(home, "twmrc")
    with open(twmrc, "w") as f:
        f.write(TWMRC)
    suppressions = os.path.join(home, "lsan.supp")
    with open(suppressions, "w") as f:
        f.write(LSAN_SUPPRESSIONS)

    display = free_display()
    server = f"norvane{os.getpid()}"
    env = dict(os.environ, HOME=home, DISPLAY=f":{display}", JACK_DEFAULT_SERVER=server,
               JACK_NO_AUDIO_RESERVATION="1", ASAN_OPTIONS="detect_leaks=1:abort_on_error=0",
               LSAN_OPTIONS=f"suppressions={suppressions}:print_suppressions=0:exitcode={LEAK_STATUS}")
    env.pop("XDG_RUNTIME_DIR", None)
    services = []
    services_held = []
    current = None
    watch = None
    screen = None
    other_screens = []
    try:
        services.append(subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000",
                                          "-p", "512"], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))
        screen = start_screen(env, twmrc, services, "the virtual screen")
        wait_for(lambda: run(["jack_lsp"], env, check=False).returncode == 0, 20, "the JACK server")
        watch = RootWatch(env, os.path.join(out, "program-x-events.txt"))

        ideas_root = os.path.join(home, "Documents", "Norvane Ideas")
        database = os.path.join(data, "norvane.db")

        def check_files(after):
            documents = glob.glob(os.path.join(ideas_root, "*", "*.nr"))
            # The dummy driver captures silence, which FLAC packs into almost nothing: judge a take by its length.
            takes = [t for t in glob.glob(os.path.join(ideas_root, "*", "Audio", "*.flac")) if flac_seconds(t) > 1.0]
            if len(documents) != 1 or len(takes) < 3:
                raise Failure(f"after {after}: expected one idea document and its recorded takes, found "
                              f"{sorted(glob.glob(os.path.join(ideas_root, '**'), recursive=True))}")
            folder = os.path.basename(os.path.dirname(documents[0]))
            if os.path.basename(documents[0]) != folder + ".nr":
                raise Failure("the document is not named after its folder")
            settings = read_settings(settings_path)
            if os.path.realpath(settings.get("LastIdeaPath", "")) != os.path.realpath(documents[0]):
                raise Failure(f"after {after}: the settings do not name the idea as the last one: {settings}")
            return settings

        def quit_and_check(run_number, how, quit_action):
            quit_action()
            status = current.end()
            if status != 0:
                raise Failure(f"quitting by {how} ended the program with {status}; see program-{run_number}.log")
            return check_files(how)

        def library_shown():
            colour = current.pixel(LIBRARY_HEADER)
            return min(colour) >= 190 and max(colour) - min(colour) <= 20

        # 1. First start, with a stored session: the start-up waits for the service's answer. The user goes to the
        # idea space meanwhile (a click made again until the program says it was taken) and changes its order,
        # then the service rejects the session, which makes the start-up choose the account screen, while another
        # process holds the settings file, which the start-up's end saves: the start-up still ends, and the
        # user's screen stays.
        with open(os.path.join(data, "Norvane.session"), "w") as f:
            f.write("a-session-the-service-rejects")
        service = HeldService()
        services_held.append(service)
        current = Program(program, dict(env, NORVANE_API_URL=service.url), os.path.join(out, "program-1.log"), screen)
        current.wait_for_window()
        wait_for(service.asked.is_set, 120, "the start-up's question to the service")
        settings_hold = open(settings_path + ".lock", "a+")
        fcntl.lockf(settings_hold, fcntl.LOCK_EX)
        try:
            chosen_retries = 0
            for attempt in range(3):
                current.click(IDEA_SPACE)
                try:
                    current.wait_for_log(r"screen 0 chosen while the start-up runs", 20,
                                         "the idea space chosen during the start-up")
                    break
                except Failure:
                    if attempt == 2:
                        raise
                    chosen_retries += 1
            # The user also picks another order (newest first, the menu's first entry): a setting to be written.
            since = watch.offset()
            current.click(SORT)
            menu = watch.wait_for_pop_up(since, 45, "the sort menu during the start-up")
            run(["xdotool", "key", "Down", "Return"], env)
            wait_for(lambda: watch.unmapped(menu, since), 20, "the sort menu to close")
            service.released.set()
            finished = current.wait_for_log(r"NRController::StartupController -- start-up finished.*", 60,
                                            "the end of start-up while another process holds the settings file")
            if "Credentials expired" not in current.text():
                raise Failure("the service's rejection of the session did not reach the start-up")
            if "the view shows screen 0, the one the user chose" not in finished.group(0):
                raise Failure(f"the start-up did not leave the screen the user chose: {finished.group(0)}")
            wait_for(library_shown, 30, "the idea space after the start-up")
        finally:
            fcntl.lockf(settings_hold, fcntl.LOCK_UN)
            settings_hold.close()
        current.wait_for_log(r"audio device opened: JACK", 60, "the audio device")
        print(f"start-up: the idea space chosen while it ran stays ({chosen_retries} click(s) made again); it ended "
              "while another process held the settings file")
        if current.geometry()[2:] != (WIDTH, HEIGHT):
            raise Failure(f"the window opened at {current.geometry()}, not {WIDTH} x {HEIGHT}")

        # A second start ends at once, with status 0 and without a second window.
        second = subprocess.run([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=60)
        if second.returncode != 0 or "already runs" not in second.stdout:
            raise Failure(f"a second start ended with {second.returncode}: {second.stdout}")
        visible = screen.windows_named("Norvane")
        if len(visible) != 1:
            raise Failure(f"{len(visible)} windows after a second start")

        # In the library, make an idea: New Idea is clicked again only when no idea came of it for 45 seconds (on
        # a fully loaded machine the first clicks after start-up were seen to take 16 seconds, and a second new
        # idea must not come of a slow first one).
        start_retries = 0
        _, again = click_for_log(current, NEW_IDEA, r"NRController::CreateOrLoadModel \(loading=0\)", "new idea",
                                 timeout=45)
        start_retries += again
        print(f"new idea: {start_retries} click(s) made again")
        wait_for(lambda: glob.glob(os.path.join(ideas_root, "*", "*.nr")), 30, "the new idea's document")

        # The transport bar shows its Record button (a red dot) once the idea is open: before that, the place
        # holds another button. Record: the take starts after the count-in (one measure at 95 BPM).
        wait_for(lambda: current.pixel(RECORD)[0] > 150 and current.pixel(RECORD)[1] < 100, 30,
                 "the Record button")
        since = len(current.text())
        _, first_retries = click_for_log(current, RECORD, r"take started: track \d+", "take started")
        record_after_count_in(current, since, 2.0)  # the recording's own length after the count-in
        stopped, again = click_for_log(current, RECORD, r"take stopped: track \d+, file .*, (-?\d+) samples",
                                       "end of the take")
        first_retries += again
        print(f"first take: {stopped.group(1)} samples, {first_retries} click(s) made again")
        if int(stopped.group(1)) < 48000:
            raise Failure(f"the take is only {stopped.group(1)} samples long")
        # Two more takes, each on a track chosen on the screen (the screenshot shows their waveforms).
        chosen_retries = record_into_chosen_tracks(current, env, out, (1, 2))
        print(f"chosen tracks: takes on tracks 2 and 3, {chosen_retries} click(s) or choice(s) made again")
        current.click(IDEA_SPACE)  # going back to the library saves the idea
        current.wait_for_log(r"NRController::SaveModel", 30, "the idea to be saved", since=stopped.end())
        current.save_picture("program.png")
        # In the idea space the idea stays chosen: its name, a note and two tags typed into its properties.
        noted_idea, note_retries = typed_text_lands_in_its_field(current, env, database)
        print(f"properties: the name, the note and both tags typed are in the library row; {note_retries} click(s) "
              "made again")

        # Move the window as a user would; its place is what must come back.
        before = current.geometry()
        run(["xdotool", "windowmove", current.window, str(MOVED_TO[0]), str(MOVED_TO[1])], env)
        wait_for(lambda: current.geometry() != before, 20, "the window to move")
        placed = current.geometry()
        print("window after the move:", placed)
        menu_retries = pop_ups_leave_the_window(current, env, placed, watch)
        print(f"20 sort menus and a resize: the window stays at {current.geometry()}; "
              f"{menu_retries} click(s) made again")
        box_retries = message_boxes_keep_their_place(current, env, placed, 4)
        print(f"4 message boxes: each centred on the window and staying there, the window at {current.geometry()}; "
              f"{box_retries} click(s) made again")

        def ctrl_q():
            current.pointer_to((WIDTH // 2, HEIGHT // 2))  # twm gives the keyboard to the window under the pointer
            run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], env)

        def window_manager_close():
            current.pointer_to((WIDTH // 2, HEIGHT // 2))
            run(["xdotool", "key", "--clearmodifiers", "alt+F4"], env)

        def with_box_shown(quit_action, how):
            # A message box shown (the "Delete All Ideas" question, centred on the window) does not keep the
            # quit from ending; the box is answered as dismissed, so every idea is still there afterwards.
            def action():
                open_delete_all_box(current, env, f"the box shown for the quit by {how}")
                quit_action()
            return action

        def close_button():
            # What a window manager's close button sends the window (twm has none, and while a box is shown the
            # box holds the keyboard, so its key binding does not reach the window manager).
            if not current.screen.ask_to_close(current.window):
                raise Failure("could not send the window its close request")

        # Ctrl+Q goes to the box, which has the keyboard while it is shown.
        quits = [("Ctrl+Q with a message box shown", with_box_shown(ctrl_q, "Ctrl+Q")),
                 ("SIGTERM with a message box shown",
                  with_box_shown(lambda: current.process.send_signal(signal.SIGTERM), "SIGTERM")),
                 ("the window's close with a message box shown", with_box_shown(close_button, "the window's close")),
                 ("the window manager's close", window_manager_close),
                 ("SIGINT", lambda: current.process.send_signal(signal.SIGINT))]
        stored = None
        for number, (how, action) in enumerate(quits, start=1):
            if number > 1:
                current = Program(program, env, os.path.join(out, f"program-{number}.log"), screen)
                current.wait_until_started()
                if current.geometry() != placed:
                    raise Failure(f"after quitting by {quits[number - 2][0]} the window came back at "
                                  f"{current.geometry()}, not at {placed}")
                if number == 2:
                    # The note saved without Return came back with the idea: in its document and its library row.
                    document = glob.glob(os.path.join(ideas_root, "*", "*.nr"))[0]
                    with open(document, "rb") as f:
                        if NOTE.encode() not in f.read():
                            raise Failure(f"after a restart the document {document} lacks the note {NOTE!r}")
                    if (noted_idea, NAME, NOTE, TAGS) not in library_rows(database):
                        raise Failure(f"after a restart the library holds {library_rows(database)}, "
                                      f"not the name, note and tags typed for {noted_idea}")
                    print("restart: the note is in the document; the name, note and tags in the library row")
            settings = quit_and_check(number, how, action)
            # The same rectangle is stored each time: the window neither creeps nor shrinks.
            if stored is not None and settings["ViewData"] != stored:
                raise Failure(f"after quitting by {how} the stored window is {settings['ViewData']}, was {stored}")
            stored = settings["ViewData"]
            print(f"quit by {how}: status 0, stored window {stored}")

        # 5. A first start again: the welcome page and the whole tutorial, then out of it.
        with open(settings_path) as f:
            text = f.read()
        with open(settings_path, "w") as f:
            f.write(re.sub(r'(<VALUE name="IsInitialLaunch" val=")[^"]*"', r'\g<1>1"', text))
        before_tutorial = set(glob.glob(os.path.join(ideas_root, "*", "*.nr")))
        current = Program(program, env, os.path.join(out, "program-6.log"), screen)
        current.wait_until_started()
        ending, veiled, tutorial_retries = walk_tutorial(current, out)
        # The veil is gone: the dark teal underneath shows undimmed where the veil was (green 30, not 10).
        wait_for(lambda: current.pixel(VEIL)[1] >= veiled[1] + 12, 30, "the veil to go")
        current.save_picture("program-tutorial.png")
        ctrl_q()
        status = current.end()
        if status != 0:
            raise Failure(f"quitting after the tutorial ended the program with {status}; see program-6.log")
        made = set(glob.glob(os.path.join(ideas_root, "*", "*.nr"))) - before_tutorial
        takes = [t for d in made for t in glob.glob(os.path.join(os.path.dirname(d), "Audio", "*.flac"))
                 if flac_seconds(t) > 1.0]
        if len(made) != 1 or len(takes) < 2:
            raise Failure(f"the tutorial should leave one new idea with two takes: {made}, {takes}")
        print(f"tutorial: walked to its last step, left by {ending}; the veil gone, status 0; "
              f"{tutorial_retries} click(s) made again")

        # 6. A true first start, in a home of its own with an empty data folder: the program places the window
        # itself, and its frame (title bar and border included, as X reports it) must lie inside the work area,
        # the whole 1280 x 1024 screen here (twm has no panels), and stay there: also after a window manager put
        # it back at the size the program first gave it (as twm was seen to undo the program's fit, leaving the
        # frame taller than the screen), and after a rest (the framework then sends the window's position again).
        first_home = tempfile.mkdtemp(prefix="norvane-first-start-")
        homes.append(first_home)
        first_env = dict(env, HOME=first_home)
        current = Program(program, first_env, os.path.join(out, "program-7.log"), screen)
        current.wait_until_started(audio=False)
        frames = []

        def frame_on_screen():
            frames[:] = [window_frame(screen, current.window)]
            x, y, w, h = frames[0]
            return x >= 0 and y >= 0 and x + w <= SCREEN[0] and y + h <= SCREEN[1]

        def frame_stays_on_screen(when):
            try:
                wait_for(frame_on_screen, 30, f"the placed window's frame to lie on the screen {when}")
            except Failure:
                raise Failure(f"{when}, the window placed by the program has its frame at {frames[0]}, content at "
                              f"{current.geometry()}: not inside the screen {SCREEN}")

        fit = current.wait_for_log(r"-- window -?\d+ -?\d+ (\d+) (\d+) in a frame .* fitted into the work area", 30,
                                   "the program to fit the window into the work area")
        frame_stays_on_screen("once started")
        unfitted = (int(fit.group(1)), int(fit.group(2)))
        run(["xdotool", "windowsize", current.window, str(unfitted[0]), str(unfitted[1])], env)
        # Put back (or already fitted again: the program logs each fit).
        wait_for(lambda: current.geometry()[2:] == unfitted or
                 "fitted into the work area" in current.text()[fit.end():], 20,
                 f"the window to be put back at {unfitted}")
        frame_stays_on_screen(f"put back at {unfitted}")
        time.sleep(REST)
        current.picture()
        frame_stays_on_screen("after a rest")
        print(f"first start: the window placed at {current.geometry()}, its frame {frames[0]} on the screen")
        ctrl_q()
        status = current.end()
        if status != 0:
            raise Failure(f"quitting the placed window ended the program with {status}; see program-7.log")

        # 7. A display without OpenGL: the framework's OpenGL context would find no frame buffer configuration
        # there (its thread crashed on that); the window draws without it.
        plain_display = free_display()
        plain_env = dict(env, DISPLAY=f":{plain_display}")
        plain_screen = start_screen(plain_env, twmrc, services, "the screen without OpenGL", "-extension", "GLX")
        other_screens.append(plain_screen)
        current = Program(program, plain_env, os.path.join(out, "program-8.log"), plain_screen)
        current.wait_until_started(audio=False)
        if "no OpenGL for the display" not in current.text():
            raise Failure("on a screen without OpenGL the program did not say it draws without it; see program-8.log")
        current.click(IDEA_SPACE)
        wait_for(library_shown, 30, "the idea space drawn without OpenGL")
        current.save_picture("program-without-opengl.png")
        current.process.send_signal(signal.SIGTERM)
        status = current.end()
        if status != 0:
            raise Failure(f"quitting the window drawn without OpenGL ended the program with {status}; "
                          "see program-8.log")
        print("a screen without OpenGL: the window drawn without it, the idea space shown on a click, status 0")
        own_assertions_hold(out)
        print("passed")
        return 0
    except Failure as failure:
        print("FAILED:", failure)
        if current is not None and current.window and current.process.poll() is None:
            current.save_picture("program-failed.png")
        return 1
    finally:
        if current is not None and current.process.poll() is None:
            current.process.kill()
            current.process.wait()
        if watch is not None:
            watch.close()
        if screen is not None:
            screen.close()
        for other in other_screens:
            other.close()
        for service in services_held:
            service.close()
        for child in reversed(services):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    child.kill()
        for folder in homes:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
