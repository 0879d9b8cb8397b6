#!/usr/bin/env python3
"""A library of many ideas in a private HOME, and the program's start-up timed over it.

    library_at_scale.py make HOME COUNT
        Writes COUNT generated ideas into HOME as the program keeps them: the library file
        (~/.config/Norvane/norvane.db), each idea's document in its folder of the ideas root and its metadata
        in the ideas cache (the list the start-up reconciles the library with), a cloud-state file for every
        third idea (a copy of its metadata, as an upload leaves it). Rows and metadata agree, so the start-up's
        reconciliation changes nothing. With --bad-entry the second idea's metadata claims the first idea's
        file name: an entry the library cannot apply.

    library_at_scale.py start PROGRAM COUNT [RUNS] [--bad-entry] [--home HOME]
        Makes such a HOME (deleted afterwards; with --home the given one, made only when it holds no library and
        kept, so a later call starts over a library the program has already seen), then starts PROGRAM RUNS
        times (default 3) on a virtual
        screen with a window manager and times, from the start of the process, the first visible window and
        the log line that ends the controller's start-up, and the process's CPU time up to that line and after
        it until the process comes to rest (the library's reconciliation); each run ends with SIGTERM. Prints
        one line per run with the log's lines about the reconciliation, the threads that used most CPU after
        the start-up, and the median.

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


def make(home, count, seed=7, bad=False):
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
        if n % 3 == 0:
            record["Revision"] = 1  # uploaded once
        # The program ends each cache file's text with a zero byte. After an upload it copies the idea's own
        # entry as the cloud state, so both files hold the same record.
        text = json.dumps(record).encode() + b"\0"
        with open(os.path.join(cache, uuid + ".json"), "wb") as f:
            f.write(text)
        if n % 3 == 0:
            with open(os.path.join(cache, uuid + "_cloud.json"), "wb") as f:
                f.write(text)
        if n == 0:
            first = uuid
        elif n == 1:
            second = uuid
        folder = os.path.join(root, uuid)
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, uuid + ".nr"), "w").close()
    if bad and count > 1:
        # One entry the library cannot apply: the second idea's metadata claims the first idea's file name.
        path = os.path.join(cache, second + ".json")
        with open(path, "rb") as f:
            record = json.loads(f.read().rstrip(b"\0"))
        record["FileName"], record["Name"] = first + ".nr", record["Name"] + " (clashing)"
        with open(path, "wb") as f:
            f.write(json.dumps(record).encode() + b"\0")
        print(f"bad entry: {second} names the file of {first}")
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


def cpu_seconds(pid):
    """User and system CPU time of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu(pid):
    """CPU seconds of each thread of the process so far, by thread id (with its name)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        out[tid] = (name, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"))
    return out


REST_SHARE = 0.1  # of one core: a program at rest uses less (an idea space on screen costs a few per cent)


def cpu_when_idle(pid, quiet=2.0, limit=900):
    """The process's CPU time once it has used less than REST_SHARE of a core for `quiet` seconds (at most
    `limit` seconds of waiting); the time of that quiet stretch is not counted."""
    end = time.monotonic() + limit
    samples = [(time.monotonic(), cpu_seconds(pid))]
    while time.monotonic() < end:
        time.sleep(0.25)
        samples.append((time.monotonic(), cpu_seconds(pid)))
        while len(samples) > 2 and samples[-1][0] - samples[1][0] >= quiet:
            samples.pop(0)
        (t0, c0), (t1, c1) = samples[0], samples[-1]
        if t1 - t0 >= quiet and c1 - c0 < REST_SHARE * (t1 - t0):
            return c0
    raise RuntimeError("the program did not come to rest")


REPORTED = re.compile(r"reconcil|skipped|not an idea's JSON|set aside", re.I)


def start(program, count, runs, bad=False, kept_home=None):
    home = kept_home or tempfile.mkdtemp(prefix="norvane-scale-")
    services = []
    try:
        began = time.monotonic()
        if not os.path.exists(os.path.join(home, ".config", "Norvane", "norvane.db")):
            make(home, count, bad=bad)
            print(f"{count} ideas written in {time.monotonic() - began:.1f} s", flush=True)
        display = free_display()
        env = dict(os.environ, HOME=home, DISPLAY=f":{display}")
        env.pop("XDG_RUNTIME_DIR", None)
        services.append(subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{display}"), 20, "the virtual screen")
        services.append(subprocess.Popen(["twm", "-display", f":{display}"], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))
        time.sleep(1.0)
        windows, startups, cpu_starts, cpu_afters = [], [], [], []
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
                cpu_start = cpu_seconds(process.pid)
                threads_start = thread_cpu(process.pid)
                with open(log_path, errors="replace") as f:
                    stamp = LOG_TIME.search(f.read()).group(1)
                finished = time.mktime(time.strptime(stamp[:19], "%Y-%m-%d %H:%M:%S")) + int(stamp[20:]) / 1000.0
                startup = finished - wall0
                # The library's reconciliation runs in a job after the start-up: its CPU is what the process
                # spends until it comes to rest.
                cpu_after = cpu_when_idle(process.pid) - cpu_start
                threads = thread_cpu(process.pid)
                # What it costs at rest, over the next ten seconds.
                rest0 = cpu_seconds(process.pid)
                time.sleep(10)
                resting = (cpu_seconds(process.pid) - rest0) / 10
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=300)
            windows.append(window)
            startups.append(startup)
            cpu_starts.append(cpu_start)
            cpu_afters.append(cpu_after)
            print(f"run {run + 1}: first window {window * 1000:.0f} ms, start-up finished {startup * 1000:.0f} ms, "
                  f"CPU {cpu_start:.2f} s to the end of start-up, {cpu_after:.2f} s after it until at rest, "
                  f"then {resting * 100:.1f} % of a core", flush=True)
            with open(log_path, errors="replace") as f:
                for line in f:
                    if REPORTED.search(line):
                        print("    " + line.rstrip()[:300])
            spent = sorted(((cpu - threads_start.get(tid, ("", 0.0))[1], name, tid)
                            for tid, (name, cpu) in threads.items()), reverse=True)
            print("    CPU after start-up by thread: " +
                  ", ".join(f"{name} ({tid}) {cpu:.2f} s" for cpu, name, tid in spent[:5] if cpu > 0.005),
                  flush=True)
        print(f"median: first window {statistics.median(windows) * 1000:.0f} ms, "
              f"start-up finished {statistics.median(startups) * 1000:.0f} ms, "
              f"CPU {statistics.median(cpu_starts):.2f} s + {statistics.median(cpu_afters):.2f} s after start-up")
    finally:
        for service in reversed(services):
            service.terminate()
            service.wait()
        if kept_home is None:
            shutil.rmtree(home, ignore_errors=True)


def main():
    bad = "--bad-entry" in sys.argv
    args = [a for a in sys.argv if a != "--bad-entry"]
    kept_home = None
    if "--home" in args:
        at = args.index("--home")
        if at + 1 >= len(args):
            print(__doc__)
            return 2
        kept_home = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    if len(args) >= 4 and args[1] == "make":
        make(args[2], int(args[3]), bad=bad)
        return 0
    if len(args) >= 4 and args[1] == "start":
        start(os.path.abspath(args[2]), int(args[3]), int(args[4]) if len(args) > 4 else 3, bad, kept_home)
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
