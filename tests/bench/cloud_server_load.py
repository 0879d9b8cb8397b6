#!/usr/bin/env python3
"""The sync server under one account's large lists and under an account filling the disk, measured by hand.

    cloud_server_load.py lists SERVER [IDEAS] [MB] [LISTS] [-- SERVER OPTIONS]
        Starts SERVER (an nr-cloud-server binary) on a fresh data folder, gives the account "heavy" IDEAS
        ideas (default 40) of MB megabytes of metadata each (default 4.0, near the largest post taken), then has LISTS clients (default 8)
        of one address (127.0.0.9) fetch that account's whole idea list at once, reading it slowly, while
        another user (from 127.0.0.7) logs on, asks for its account status and uploads a 100 kB file over
        and over. Prints the server's
        resident memory before, at its peak and after, and the other user's request times (worst and median).

    cloud_server_load.py fill SERVER [DISK_MB] [SECONDS] [-- SERVER OPTIONS]
        Mounts a tmpfs of DISK_MB (default 48) as the data folder (needs root), starts SERVER on it (with the
        options given, a quota for one), and lets the account "filler" upload 1 MiB files, under names its idea does not list
        and then under listed ones, for SECONDS (default 2); then another user uploads a file, and the filler
        deletes its idea and all its ideas. Prints every answer's status, "Result" and "Message", what is
        left on the disk and what the idea lists say afterwards.

Nothing is kept: the data folder is temporary, the server is stopped at the end.
"""

import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def start(server, data, extra=()):
    port_file = os.path.join(data, "port")
    process = subprocess.Popen([server, "--data", data, "--port", "0", "--port-file", port_file, *extra],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(500):
        if os.path.exists(port_file):
            return process, int(open(port_file).read())
        time.sleep(0.01)
    process.kill()
    sys.exit("the server did not start")


def add_user(server, data, name):
    subprocess.run([server, "--data", data, "--add-user", name], input=name + "-password\n", text=True,
                   check=True, stdout=subprocess.DEVNULL)


def request(port, method, path, body=None, headers=None, source="127.0.0.1", timeout=120):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    try:
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        data = answer.read()
        return answer.status, answer.getheader("Retry-After"), data
    finally:
        connection.close()


def log_on(port, name, source="127.0.0.1"):
    body = json.dumps({"User": name, "Password": name + "-password"})
    status, _, data = request(port, "POST", "/api/Logon", body, {"Content-Type": "application/json"}, source)
    return json.loads(data)["ApiSessionKey"] if status == 200 else None


def post_idea(port, key, idea, source="127.0.0.1"):
    body = json.dumps({"ApiSessionKey": key, "Idea": json.dumps(idea)})
    status, _, data = request(port, "POST", "/api/Norvane/Idea", body, {"Content-Type": "application/json"}, source)
    return status, data


def upload(port, key, idea_id, name, size, source="127.0.0.1"):
    boundary = "----probe"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"\"; filename=\"{name}\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode() + b"x" * size + f"\r\n--{boundary}--\r\n".encode()
    path = (f"/api/Norvane/File?sessionKey={key}&ideaId={idea_id}&fileName={name}"
            f"&modificationTime={int(time.time() * 1000)}&revision=1")
    return request(port, "POST", path, body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}, source)


def memory_mb(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key):
            return int(line.split()[1]) / 1024.0
    return -1.0


def describe(answer):
    status, retry_after, data = answer
    try:
        parsed = json.loads(data)
        text = f"Result {parsed.get('Result')} {parsed.get('Message', '')}".strip()
    except ValueError:
        text = f"{len(data)} bytes"
    return f"{status} {text}" + (f" (Retry-After {retry_after})" if retry_after else "")


def lists(server, extra, ideas=40, megabytes=4.0, clients=8):
    data = tempfile.mkdtemp(prefix="nr-cloud-load-")
    process = None
    try:
        add_user(server, data, "heavy")
        add_user(server, data, "other")
        process, port = start(server, data, extra)
        heavy, other = log_on(port, "heavy"), log_on(port, "other")
        notes = "x" * int(megabytes * 1000 * 1000)
        for i in range(ideas):
            status, answer = post_idea(port, heavy, {"UUID": f"{i:032x}", "Revision": 1, "Files": [], "Notes": notes})
            if status != 200 or json.loads(answer)["Result"] != 0:
                print(f"idea {i} not taken: {status} {answer[:200]}")
        post_idea(port, other, {"UUID": f"{1:032x}", "Revision": 1, "Files": ["take.flac"]}, "127.0.0.7")
        idle = memory_mb(process.pid, "VmRSS:")
        peak = [idle]
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                peak[0] = max(peak[0], memory_mb(process.pid, "VmRSS:"))
                time.sleep(0.01)

        def slow_list():
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=300, source_address=("127.0.0.9", 0))
            connection.request("GET", f"/api/Norvane/Ideas?sessionKey={heavy}")
            answer = connection.getresponse()
            while answer.read(256 * 1024):
                time.sleep(0.02)  # a slow client: 12 MB/s
            connection.close()

        times = {"log-on": [], "status": [], "upload": []}

        def other_user():
            while not stop.is_set():
                begun = time.monotonic()
                log_on(port, "other", "127.0.0.7")
                times["log-on"].append(time.monotonic() - begun)
                begun = time.monotonic()
                request(port, "GET", f"/api/Norvane/Status?sessionKey={other}", source="127.0.0.7")
                times["status"].append(time.monotonic() - begun)
                begun = time.monotonic()
                upload(port, other, f"{1:032x}", "take.flac", 100 * 1000, "127.0.0.7")
                times["upload"].append(time.monotonic() - begun)

        sampler = threading.Thread(target=sample)
        sampler.start()
        readers = [threading.Thread(target=slow_list) for _ in range(clients)]
        meanwhile = threading.Thread(target=other_user)
        meanwhile.start()
        begun = time.monotonic()
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join()
        took = time.monotonic() - begun
        stop.set()
        meanwhile.join()
        sampler.join()
        time.sleep(1.0)
        after = memory_mb(process.pid, "VmRSS:")
        print(f"{clients} lists of {ideas} ideas of {megabytes} MB at once took {took:.1f} s; server resident "
              f"{idle:.0f} MB idle, {peak[0]:.0f} MB at the peak, {after:.0f} MB 1 s after")
        for what, spans in times.items():
            if spans:
                print(f"  the other user's {what}: {len(spans)} done, worst {max(spans) * 1000:.0f} ms, "
                      f"median {statistics.median(spans) * 1000:.0f} ms")
    finally:
        if process:
            process.terminate()
            process.wait()
        shutil.rmtree(data, ignore_errors=True)


def fill(server, extra, disk_mb=48, seconds=2.0):
    mount = tempfile.mkdtemp(prefix="nr-cloud-fill-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={disk_mb}m", "tmpfs", mount], check=True)
    process = None
    try:
        data = os.path.join(mount, "data")
        os.mkdir(data)
        add_user(server, data, "filler")
        add_user(server, data, "other")
        process, port = start(server, data, extra)
        filler, other = log_on(port, "filler"), log_on(port, "other")
        idea = {"UUID": f"{1:032x}", "Revision": 1, "Files": [f"listed-{i}.flac" for i in range(1000)]}
        post_idea(port, filler, idea)
        post_idea(port, other, {"UUID": f"{1:032x}", "Revision": 1, "Files": ["take.flac"]})
        outcomes = {}
        begun = time.monotonic()
        i = 0
        while time.monotonic() - begun < seconds:
            name = f"unlisted-{i}.flac" if i % 2 == 0 else f"listed-{i}.flac"
            outcome = describe(upload(port, filler, f"{1:032x}", name, 1024 * 1024))
            key = ("unlisted" if i % 2 == 0 else "listed") + ": " + outcome
            outcomes[key] = outcomes.get(key, 0) + 1
            i += 1
        for key, count in sorted(outcomes.items()):
            print(f"filler's upload, {key}: {count} times")
        usage = shutil.disk_usage(mount)
        print(f"disk: {usage.used / 1048576:.1f} of {usage.total / 1048576:.1f} MiB used")
        print("other user's upload:", describe(upload(port, other, f"{1:032x}", "take.flac", 100 * 1000)))
        # The disk full by other means (another service, say): what the server answers then.
        with open(os.path.join(mount, "filler"), "wb") as out:
            try:
                while True:
                    out.write(b"F" * 65536)
                    out.flush()
            except OSError:
                pass
        print("with the disk full, other user's upload:", describe(upload(port, other, f"{1:032x}", "take.flac", 100 * 1000)))
        print("with the disk full, filler's DELETE Norvane/Idea:",
              describe(request(port, "DELETE", f"/api/Norvane/Idea?sessionKey={filler}&ideaId={1:032x}&async=false")))
        print("with the disk full, filler's DELETE Norvane/Ideas:",
              describe(request(port, "DELETE", f"/api/Norvane/Ideas?sessionKey={filler}")))
        status, _, answer = request(port, "GET", f"/api/Norvane/Ideas?sessionKey={filler}")
        print(f"filler's ideas listed afterwards: {len(json.loads(answer)['Ideas'])}; files left in the data folder: "
              f"{len(os.listdir(os.path.join(data, 'files')))}")
    finally:
        if process:
            process.terminate()
            process.wait()
        subprocess.run(["umount", mount])
        os.rmdir(mount)


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in ("lists", "fill"):
        sys.exit(__doc__)
    arguments = sys.argv[3:sys.argv.index("--")] if "--" in sys.argv else sys.argv[3:]
    extra = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    if sys.argv[1] == "lists":
        lists(sys.argv[2], extra, *(int(arguments[0]) if len(arguments) > 0 else 40,
                                    float(arguments[1]) if len(arguments) > 1 else 4.0,
                                    int(arguments[2]) if len(arguments) > 2 else 8))
    else:
        fill(sys.argv[2], extra, *(int(arguments[0]) if len(arguments) > 0 else 48,
                                   float(arguments[1]) if len(arguments) > 1 else 2.0))
