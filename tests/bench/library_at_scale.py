#!/usr/bin/env python3
"""A library of many ideas in a private HOME, and the program's start-up timed over it.

    library_at_scale.py make HOME COUNT
        Writes COUNT generated ideas into HOME as the program keeps them: the library file
        (~/.config/Norvane/norvane.db), each idea's document in its folder of the ideas root and its metadata
        in the ideas cache (the list the start-up reconciles the library with), a cloud-state file for every
        third idea. Rows and metadata agree, so the start-up's reconciliation changes nothing.

    library_at_scale.py start PROGRAM COUNT [RUNS]
        Makes such a HOME (deleted afterwards), then starts PROGRAM RUNS times (default 3) on a virtual
        screen with a window manager and times, from the start of the process, the first visible window and
        the log line that ends the controller's start-up; each run ends with SIGTERM. Prints one line per run
        and the median.

Nothing here is kept in the repository but this script: the data lives in a temporary folder.
"""

import json
import os
import random
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import uuid as uuidlib

# The library's schema, as the program creates it.
SCHEMA = [
    "CREATE TABLE database_info (schema_ver INTEGER PRIMARY KEY UNIQUE NOT NULL); ",
    "CREATE TABLE ideas ( id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE NOT NULL, filename VARCHAR( 50 ) UNIQUE NOT "
    "NULL, uuid CHAR( 38 ) UNIQUE NOT NULL, name VARCHAR( 50 ) NOT NULL COLLATE NOCASE, notes VARCHAR( 1024 ), color "
    "INTEGER NOT NULL, track_count INTEGER NOT NULL, duration DOUBLE NOT NULL, tempo DOUBLE NOT NULL, time_sig_top "
    "INTEGER NOT NULL, time_sig_bottom INTEGER NOT NULL, mod_time BIGINT NOT NULL, creation_time BIGINT NOT NULL, "
    "icon VARCHAR(50) NOT NULL, times_saved INTEGER NOT NULL);",
    "CREATE TABLE tags( id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE NOT NULL, name VARCHAR( 50 ) UNIQUE NOT NULL "
    "COLLATE NOCASE\t);",
    "CREATE TABLE ideas_tags ( idea_id INTEGER NOT NULL, tag_id  INTEGER NOT NULL, PRIMARY KEY( idea_id, tag_id ), "
    "FOREIGN KEY( idea_id ) REFERENCES ideas( id ) ON DELETE CASCADE, FOREIGN KEY( tag_id ) REFERENCES tags( id ) ON "
    "DELETE CASCADE ); ",
    'INSERT INTO database_info (schema_ver) VALUES ("1");',
]
WORDS = ["River", "Quiet", "Loud", "Night", "Morning", "Blue", "Tiger", "Brave", "Song", "Riff", "Hook", "Verse",
         "Chorus", "Drum", "Bass", "Echo"]
TAGS = 60


def make(home, count, seed=7):
    rng = random.Random(seed)
    data = os.path.join(home, ".config", "Norvane")
    cache = os.path.join(data, "IdeasCache")
    root = os.path.join(home, "Documents", "Norvane Ideas")
    for folder in (cache, root):
        os.makedirs(folder, exist_ok=True)
    settings = os.path.join(data, "Norvane.settings")
    if not os.path.exists(settings):
        with open(settings, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="IsInitialLaunch" val="0"/>\n'
                    '  <VALUE name="EnableDebugLogging" val="0"/>\n'
                    '  <VALUE name="ViewData"><ViewData X="40" Y="30" Width="1024" Height="768" DisplayMode="0"/>'
                    '</VALUE>\n</PROPERTIES>\n')
    db = sqlite3.connect(os.path.join(data, "norvane.db"))
    for statement in SCHEMA:
        db.execute(statement)
    db.executemany("INSERT INTO tags (name) VALUES (?)", [(f"tag{t}",) for t in range(TAGS)])
    # About three ideas a day, newest first.
    now_ms = int(time.time() * 1000)
    rows, links = [], []
    for n in range(count):
        uuid = uuidlib.UUID(int=rng.getrandbits(128)).hex
        name = f"{rng.choice(WORDS)} {rng.choice(WORDS)} {n}"
        modified = now_ms - n * 8 * 3600 * 1000
        created = modified - rng.randrange(10 * 24 * 3600 * 1000)
        tags = sorted({f"tag{rng.randrange(TAGS)}" for _ in range(rng.randrange(5))})
        record = {
            "UUID": uuid, "Revision": 0, "ModificationTimeMs": modified, "CreationTimeMs": created, "Name": name,
            "FileName": uuid + ".nr", "Notes": f"generated idea {n}", "Color": rng.randrange(1 << 24),
            "NumTracks": 4, "NumTracksUsed": 1, "Duration": rng.randrange(600000) / 1000.0,
            "Tempo": 60 + rng.randrange(12000) / 100.0, "TimeSigTop": 4, "TimeSigBottom": 4, "Metronome": False,
            "IconFileName": "01-music.png", "TimesSaved": rng.randrange(50), "TimesOpened": 1, "Tags": tags,
        }
        rows.append((n + 1, uuid + ".nr", uuid, name, record["Notes"], record["Color"], 4, record["Duration"],
                     record["Tempo"], 4, 4, modified, created, "01-music.png", record["TimesSaved"]))
        links += [(n + 1, int(t[3:]) + 1) for t in tags]
        with open(os.path.join(cache, uuid + ".json"), "w") as f:
            json.dump(record, f)
        if n % 3 == 0:
            with open(os.path.join(cache, uuid + "_cloud.json"), "w") as f:
                json.dump({"UUID": uuid, "Revision": 1}, f)
        folder = os.path.join(root, uuid)
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, uuid + ".nr"), "w").close()
    db.executemany("INSERT INTO ideas (id, filename, uuid, name, notes, color, track_count, duration, tempo, "
                   "time_sig_top, time_sig_bottom, mod_time, creation_time, icon, times_saved) "
                   "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", rows)
    db.executemany("INSERT INTO ideas_tags (idea_id, tag_id) VALUES (?,?)", links)
    db.commit()
    db.close()


def free_display():
    for n in range(140, 400):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free display number")


def wait_for(predicate, timeout, what, step=0.01):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(step)
    raise RuntimeError(f"timed out waiting for {what}")


LOG_TIME = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) .*start-up finished", re.M)


def start(program, count, runs):
    home = tempfile.mkdtemp(prefix="norvane-scale-")
    services = []
    try:
        began = time.monotonic()
        make(home, count)
        print(f"{count} ideas written in {time.monotonic() - began:.1f} s")
        display = free_display()
        env = dict(os.environ, HOME=home, DISPLAY=f":{display}")
        env.pop("XDG_RUNTIME_DIR", None)
        services.append(subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display}"), 20, "the virtual screen")
        services.append(subprocess.Popen(["twm", "-display", f":{display}"], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))
        time.sleep(1.0)
        windows, startups = [], []
        for run in range(runs):
            log_path = os.path.join(home, f"run{run}.log")
            with open(log_path, "w") as log:
                wall0 = time.time()
                t0 = time.monotonic()
                process = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)

                def window_shown():
                    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Norvane$"], env=env,
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                    return found.returncode == 0 and found.stdout.strip() != ""

                wait_for(window_shown, 120, "the window")
                window = time.monotonic() - t0

                def started():
                    with open(log_path, errors="replace") as f:
                        return LOG_TIME.search(f.read()) is not None

                wait_for(started, 300, "the end of start-up", 0.05)
                with open(log_path, errors="replace") as f:
                    stamp = LOG_TIME.search(f.read()).group(1)
                finished = time.mktime(time.strptime(stamp[:19], "%Y-%m-%d %H:%M:%S")) + int(stamp[20:]) / 1000.0
                startup = finished - wall0
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=300)
            windows.append(window)
            startups.append(startup)
            print(f"run {run + 1}: first window {window * 1000:.0f} ms, start-up finished {startup * 1000:.0f} ms")
        print(f"median: first window {statistics.median(windows) * 1000:.0f} ms, "
              f"start-up finished {statistics.median(startups) * 1000:.0f} ms")
    finally:
        for service in reversed(services):
            service.terminate()
            service.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
        return 0
    if len(sys.argv) >= 4 and sys.argv[1] == "start":
        start(os.path.abspath(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 3)
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
