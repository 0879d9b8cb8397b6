#!/usr/bin/env python3
"""Helpers of ardour_export.sh.

  ardour_export.py state SESSION_FILE STATE_BIN
      puts the plug-in's host state (the bytes getStateInformation writes) into the session's VST3 state chunk
      of the plug-in, as a VST3 preset stream whose component state is those bytes.
  ardour_export.py idea SESSION_FILE
      prints the idea the plug-in's state in the session names: its Name, Uuid and FileName.
  ardour_export.py lv2state SESSION_DIR STATE_BIN
      puts those bytes into the state Ardour keeps of the LV2 plug-in beside the session (the state string in
      plugins/*/state*/state.ttl, in the text form JUCE's LV2 client reads: the size, a dot and JUCE's base64).
  ardour_export.py measure NOISE_WAV EXPORT_WAV...
      prints for each export the offset of the take in it (export sample minus take sample: negative means the
      idea is early) and the normalised correlation there, found over +-256 samples at three places ("none"
      when the export does not hold the take), and a digest of its samples (the data chunk's bytes), so that
      exports identical to the bit can be counted.
"""
import base64
import hashlib
import re
import struct
import sys
import wave


def preset_stream(class_id, component):
    header = 4 + 4 + 32 + 8
    data = b"VST3" + struct.pack("<i", 1) + class_id.encode("ascii")
    data += struct.pack("<q", header + len(component))
    data += component
    data += b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", header, len(component))
    return data


def put_state(session_file, state_bin):
    text = open(session_file, encoding="utf-8").read()
    component = open(state_bin, "rb").read()

    def replace(match):
        old = base64.b64decode(match.group(2))
        class_id = old[8:40].decode("ascii")
        return match.group(1) + base64.b64encode(preset_stream(class_id, component)).decode("ascii") + match.group(3)

    text, n = re.subn(r'(<Processor [^>]*name="NorvanePlugin".*?<chunk>)([^<]*)(</chunk>)', replace, text,
                      count=1, flags=re.S)
    if n != 1:
        sys.exit("no NorvanePlugin state chunk in " + session_file)
    open(session_file, "w", encoding="utf-8").write(text)


def print_idea(session_file):
    text = open(session_file, encoding="utf-8").read()
    match = re.search(r'<Processor [^>]*name="NorvanePlugin".*?<chunk>([^<]*)</chunk>', text, flags=re.S)
    if match is None:
        sys.exit("no NorvanePlugin state chunk in " + session_file)
    state = base64.b64decode(match.group(1))
    idea = re.search(rb"<Idea [^>]*>", state)
    if idea is None:
        print("no Idea element in the state")
        return
    attributes = dict(re.findall(rb'(\w+)="([^"]*)"', idea.group(0)))
    print(" ".join('%s="%s"' % (k, attributes.get(k.encode(), b"").decode("utf-8", "replace"))
                   for k in ("Name", "Uuid", "FileName")))
def juce_base64(data):
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    value = int.from_bytes(data, "little")
    return str(len(data)) + "." + "".join(table[(value >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6))


def put_lv2_state(session_dir, state_bin):
    import glob
    files = glob.glob(session_dir + "/plugins/*/state*/state.ttl")
    if len(files) != 1:
        sys.exit("not one LV2 state in " + session_dir + ": " + str(files))
    text = open(files[0], encoding="utf-8").read()
    text, n = re.subn(r'(:StateString> ")[^"]*(")', lambda m: m.group(1) + juce_base64(open(state_bin, "rb").read())
                      + m.group(2), text)
    if n != 1:
        sys.exit("no state string in " + files[0])
    open(files[0], "w", encoding="utf-8").write(text)


def wav_chunks(path):
    """The fmt fields and the data chunk's bytes."""
    raw = open(path, "rb").read()
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    return fmt, data


def read_wav(path):
    """The first channel as floats (PCM 16/24/32 or 32-bit float WAV)."""
    fmt, data = wav_chunks(path)
    tag, channels, _, _, align, bits = fmt
    width = bits // 8
    out = []
    for i in range(0, len(data) - align + 1, align):
        s = data[i:i + width]
        if tag == 3:
            out.append(struct.unpack("<f", s)[0])
        elif width == 2:
            out.append(struct.unpack("<h", s)[0] / 32768.0)
        elif width == 3:
            out.append(int.from_bytes(s, "little", signed=True) / 8388608.0)
        elif width == 4:
            out.append(struct.unpack("<i", s)[0] / 2147483648.0)
    return out


def offset(noise, export, at, window=2048, reach=256):
    seg = export[at:at + window]
    energy = sum(x * x for x in seg) ** 0.5
    if energy == 0:
        return None, 0.0
    best, best_c = None, -2.0
    for d in range(-reach, reach + 1):
        start = at - d
        if start < 0 or start + window > len(noise):
            continue
        ref = noise[start:start + window]
        c = sum(a * b for a, b in zip(seg, ref)) / (energy * sum(x * x for x in ref) ** 0.5)
        if c > best_c:
            best, best_c = d, c
    return best, best_c


def measure(noise_wav, exports):
    noise = read_wav(noise_wav)
    for path in exports:
        export = read_wav(path)
        found = [offset(noise, export, at) for at in (4096, len(export) // 2, len(export) - 8192)]
        offsets = sorted({d for d, _ in found})
        worst = min(c for _, c in found)
        # Below 0.9 the export does not hold the take (silence, or something else): no offset is given.
        placed = ",".join(str(d) for d in offsets) if worst >= 0.9 else "none"
        digest = hashlib.sha1(wav_chunks(path)[1]).hexdigest()[:16]
        print("%s offset %s corr %.4f samples %s" % (path, placed, worst, digest))


if __name__ == "__main__":
    if sys.argv[1] == "state":
        put_state(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "idea":
        print_idea(sys.argv[2])
    elif sys.argv[1] == "lv2state":
        put_lv2_state(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "measure":
        measure(sys.argv[2], sys.argv[3:])
