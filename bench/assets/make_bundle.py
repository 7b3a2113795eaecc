#!/usr/bin/python3
"""Writes a synthetic web build shaped like the interface's real one: 162 files, about 25 MB, with the same
mix of kinds, counts and sizes (1 page, 33 modules, 32 source maps, 4 style sheets, 4 fonts, 76 sound clips,
4 SVG images, 6 PNG images, 2 ICO icons). Text files are built from a vocabulary so they compress about as
well as real minified code; fonts, sounds and pictures are mostly incompressible, as real ones are.

    /usr/bin/python3 bench/assets/make_bundle.py OUTPUT_FOLDER
The output is deterministic. It is made at bench time and never committed.
"""

import os
import random
import string
import sys

rng = random.Random(20240611)

WORDS = ("const let var function return if else for while new this null undefined true false export import "
         "from default async await class extends super typeof instanceof switch case break continue try catch "
         "finally throw yield delete void in of static get set").split()
NAMES = ["".join(rng.choice(string.ascii_letters) for _ in range(rng.randint(1, 9))) for _ in range(3000)]
PUNCT = list("(){}[];,.=:?!+-*/<>&|") + ["=>", "===", "!==", "&&", "||", "...", "?."]


def zipf_choice(items):
    # Earlier items are much more frequent, as identifiers are in real code.
    i = int(len(items) * (rng.random() ** 3))
    return items[min(i, len(items) - 1)]


def token():
    r = rng.random()
    if r < 0.25:
        return rng.choice(WORDS)
    if r < 0.7:
        return zipf_choice(NAMES)
    if r < 0.8:
        return str(rng.randint(0, 1000))
    if r < 0.83:
        return '"' + "".join(rng.choice(string.ascii_letters + " ") for _ in range(rng.randint(3, 24))) + '"'
    return rng.choice(PUNCT)


# Real code repeats its idioms: most of it is drawn from a pool of recurring phrases.
PHRASES = [" ".join(token() for _ in range(rng.randint(3, 14))) for _ in range(4000)]


def code(size):
    parts, n = [], 0
    while n < size:
        t = zipf_choice(PHRASES) if rng.random() < 0.85 else token()
        parts.append(t)
        n += len(t) + 1
    return " ".join(parts)[:size]


VLQ = string.ascii_letters + string.digits + "+/"


# Mapping segments repeat heavily in real maps (short deltas): draw most from a small pool.
SEGMENTS = ["".join(rng.choice(VLQ[:32]) if rng.random() < 0.8 else rng.choice(VLQ) for _ in range(rng.randint(4, 8)))
            for _ in range(600)]


def mappings(size):
    out, n = [], 0
    while n < size:
        seg = zipf_choice(SEGMENTS)
        sep = ";" if rng.random() < 0.05 else ","
        out.append(seg + sep)
        n += len(seg) + 1
    return "".join(out)[:size]


def source_map(module, size):
    content = code(int(size * 0.62)).replace('"', "'")
    head = '{"version":3,"file":"%s","sources":["../../src/app/%s.ts"],"sourcesContent":["' % (module, module)
    mid = '"],"names":[],"mappings":"'
    tail = '"}'
    rest = size - len(head) - len(content) - len(mid) - len(tail)
    return head + content + mid + mappings(max(rest, 0)) + tail


def css(size):
    rules, n = [], 0
    props = ["color", "background", "margin", "padding", "display", "border", "font-size", "gap", "grid-template"]
    while n < size:
        sel = "." + zipf_choice(NAMES) + ("-" + rng.choice(NAMES) if rng.random() < 0.5 else "")
        body = ";".join("%s:%s" % (rng.choice(props), rng.choice(["0", "1px", "auto", "flex", "#%06x" % rng.randrange(1 << 24), "var(--%s)" % zipf_choice(NAMES)])) for _ in range(rng.randint(1, 5)))
        r = sel + "{" + body + "}"
        rules.append(r)
        n += len(r)
    return "".join(rules)[:size]


def svg(size):
    head = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512"><path d="'
    tail = '"/></svg>\n'
    body = []
    n = len(head) + len(tail)
    while n < size:
        p = "%s%.2f %.2f" % (rng.choice("MLCQ"), rng.uniform(0, 512), rng.uniform(0, 512))
        body.append(p)
        n += len(p)
    return (head + "".join(body))[: size - len(tail)] + tail


def noise(size, header=b""):
    return header + rng.randbytes(max(size - len(header), 0))


def mp3(size):
    # Frames of random data behind a repeated frame header: nearly incompressible, as sound is.
    out = bytearray(b"ID3\x04\x00\x00\x00\x00\x00\x00")
    while len(out) < size:
        out += b"\xff\xfb\x90\x64" + rng.randbytes(413)
    return bytes(out[:size])


def tag():
    return "".join(rng.choice(string.ascii_letters + string.digits + "_-") for _ in range(8))


def split(total, count, skew):
    weights = [rng.random() ** skew + 0.02 for _ in range(count)]
    s = sum(weights)
    sizes = [max(64, int(total * w / s)) for w in weights]
    sizes[0] += total - sum(sizes)
    return sizes


def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def main():
    root = sys.argv[1]
    js_sizes = split(4_916_779, 33, 4)
    js_sizes.sort(reverse=True)
    map_sizes = split(18_528_785, 32, 4)
    map_sizes.sort(reverse=True)
    modules = []
    for i, size in enumerate(js_sizes):
        name = "assets/%s-%s.js" % (["index", "worker", "vendor"][i] if i < 3 else zipf_choice(NAMES), tag())
        modules.append(name)
        write(root, name, code(size))
    # Every module but the small preload one (the last, smallest) has a map.
    for name, size in zip(modules[:32], map_sizes):
        write(root, name + ".map", source_map(os.path.basename(name), size))
    for size in split(497_913, 4, 2):
        write(root, "assets/%s-%s.css" % (zipf_choice(NAMES), tag()), css(size))
    for size in split(148_800, 4, 1):
        write(root, "assets/%s-%s.woff2" % (zipf_choice(NAMES), tag()), noise(size, b"wOF2"))
    for size in split(802_160, 76, 1):
        write(root, "assets/voice-%s-%s.mp3" % (zipf_choice(NAMES), tag()), mp3(size))
    for i, size in enumerate(split(165_563, 4, 2)):
        write(root, "favicon.svg" if i == 0 else "assets/%s-%s.svg" % (zipf_choice(NAMES), tag()), svg(size))
    for name in ["favicon-16.png", "favicon-32.png", "favicon-draft-16.png", "favicon-draft-32.png",
                 "apple-touch-icon.png"]:
        write(root, name, noise(2200, b"\x89PNG\r\n\x1a\n"))
    write(root, "assets/vendor-%s.png" % tag(), noise(2639, b"\x89PNG\r\n\x1a\n"))
    for name in ["favicon.ico", "favicon-draft.ico"]:
        write(root, name, noise(1792, b"\x00\x00\x01\x00"))
    inline = "(function(){var t='dark';try{t=localStorage.getItem('quorval.theme')||t}catch(e){}" \
             "document.documentElement.className='theme-'+t})();"
    page = ('<!doctype html><html><head><meta charset="utf-8"><title>Quorval</title><script>%s</script>'
            '<style>html{background:#05080b}</style>' % inline)
    page += "".join('<link rel="modulepreload" href="/%s">' % m for m in modules[2:19])
    page += '<script type="module" src="/%s"></script></head><body>' % modules[0]
    page += code(25_474 - len(page) - 20).replace("<", " ") + "</body></html>\n"
    write(root, "index.html", page)


if __name__ == "__main__":
    main()
