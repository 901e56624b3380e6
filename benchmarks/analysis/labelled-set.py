#!/usr/bin/env python3
"""Writes the labelled set of real recordings the similar-sounds benchmark measures on:
one line "class<TAB>path" per recording, from Debian's hydrogen-drumkits (each kit's
drumkit.xml names its instruments: one sample per instrument), lmms-common and
sonic-pi-samples (folders and file names). Usage: labelled-set.py [OUT.tsv]"""
import os
import re
import sys
import xml.etree.ElementTree as ET

HYDROGEN = "/usr/share/hydrogen/data/drumkits"
LMMS = "/usr/share/lmms/samples"
SONIC_PI = "/usr/share/sonic-pi/samples"

# Drum one-shots by instrument or file name; the first class that matches wins.
ONE_SHOT = [
    ("clap", r"clap"),
    ("tom", r"\btom|tom\d|tom_|floor ?tom"),
    ("hat", r"hh|hi-?hat|\bhat\b|hat_|hihat"),
    ("cymbal", r"crash|ride|splash|china|cymbal"),
    ("snare", r"snare|\bsn\b|sn_|_sn_"),
    ("kick", r"kick|bass ?drum|bassdrum|\bbd\b|bd_|_bd_|_k_"),
]
# Sounds with those words that are something else.
SKIP = r"roll|rimshot|rim\b|stick|bell|cup|bongo|cajon|djembe|cowbell|fx"


def one_shot_class(name):
    low = name.lower()
    if re.search(SKIP, low):
        return None
    for label, pattern in ONE_SHOT:
        if re.search(pattern, low):
            return label
    return None


def hydrogen():
    if not os.path.isdir(HYDROGEN):
        return
    for kit in sorted(os.listdir(HYDROGEN)):
        xml = os.path.join(HYDROGEN, kit, "drumkit.xml")
        if not os.path.exists(xml):
            continue
        root = ET.parse(xml).getroot()
        for instrument in root.iter():
            if not instrument.tag.endswith("instrument"):
                continue
            name = next((c.text or "" for c in instrument if c.tag.endswith("name")), "")
            files = [c.text for c in instrument.iter() if c.tag.endswith("filename") and c.text]
            label = one_shot_class(name)
            if label and files:
                # Velocity layers are near copies of each other: the loudest (last) one only.
                path = os.path.join(HYDROGEN, kit, files[-1])
                if os.path.exists(path) and os.path.getsize(path) > 2000:
                    yield label, path


def lmms():
    drums = os.path.join(LMMS, "drums")
    for f in sorted(os.listdir(drums)) if os.path.isdir(drums) else []:
        label = one_shot_class(f.replace("bassdrum", "kick"))
        if label:
            yield label, os.path.join(drums, f)
    loops = {
        "beats": ("drum loop", r"beat|break|loop|jungle"),
        "bassloops": ("bass loop", r"."),
        "stringsnpads": ("pad", r"."),
        "basses": ("bass", r"."),
    }
    for folder, (label, pattern) in loops.items():
        d = os.path.join(LMMS, folder)
        for f in sorted(os.listdir(d)) if os.path.isdir(d) else []:
            if re.search(pattern, f):
                yield label, os.path.join(d, f)


def sonic_pi():
    if not os.path.isdir(SONIC_PI):
        return
    names = {
        "kick": r"^bd_|^drum_heavy_kick|^drum_bass_|kick",
        "snare": r"^sn_|^drum_snare_|snare",
        "hat": r"^drum_cymbal_(closed|pedal|open)",
        "cymbal": r"^drum_cymbal_(hard|soft)|^drum_splash_|^elec_cymbal",
        "tom": r"^drum_tom_|_tom",
        "drum loop": r"^loop_(amen|amen_full|breakbeat|compus|industrial|mika|perc\d|safari|tabla|mehackit\d|garzul)\.",
        "pad": r"^ambi_(choir|drone|glass_hum|haunted_hum|soft_buzz|dark_woosh)",
        "bass": r"^bass_",
    }
    for f in sorted(os.listdir(SONIC_PI)):
        for label, pattern in names.items():
            if re.search(pattern, f):
                yield label, os.path.join(SONIC_PI, f)
                break


def main():
    rows, seen = [], set()
    # A file two instruments share counts once.
    for label, path in list(hydrogen()) + list(lmms()) + list(sonic_pi()):
        if path not in seen:
            seen.add(path)
            rows.append((label, path))
    out = open(sys.argv[1], "w") if len(sys.argv) > 1 else sys.stdout
    for label, path in rows:
        out.write(f"{label}\t{path}\n")
    counts = {}
    for label, _ in rows:
        counts[label] = counts.get(label, 0) + 1
    print(", ".join(f"{k} {v}" for k, v in sorted(counts.items())), file=sys.stderr)


if __name__ == "__main__":
    main()
