#!/bin/sh
# Regenerates the seed corpus: small FFmpeg transport streams (with a few damaged ones)
# for the reader, random structured inputs for the re-packetiser. Each reader seed is
# prefixed with the bytes the target reads first (read size, fps, schedule).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/corpus/ts_reader" "$here/corpus/sei_repacketise" "$here/corpus/piece_splitter"

ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=30 -f lavfi -i sine -t 0.4 \
  -c:v libx264 -bf 2 -g 6 -c:a aac -f mpegts "$work/av.ts"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=30 -t 0.3 \
  -c:v libx264 -bf 0 -f mpegts "$work/video.ts"
ffmpeg -nostdin -v error -f lavfi -i sine -t 0.3 -c:a aac -f mpegts "$work/audio.ts"

python3 - "$work" "$here/corpus" <<'PY'
import os, random, sys
work, corpus = sys.argv[1], sys.argv[2]
rng = random.Random(608)
def reader_seed(name, stream, read_size=188 * 5, fps=30, pairs=((0, 0x14, 0x20), (1, 0x14, 0x20), (3, 0x48, 0x69))):
    head = bytes([(read_size - 1) >> 8 & 0xFF, (read_size - 1) & 0xFF, fps, len(pairs)])
    for frame, a, b in pairs:
        head += bytes([frame >> 8, frame & 0xFF, a, b])
    with open(os.path.join(corpus, "ts_reader", name), "wb") as f:
        f.write(head + stream)
av = open(os.path.join(work, "av.ts"), "rb").read()[:188 * 60]
video = open(os.path.join(work, "video.ts"), "rb").read()[:188 * 40]
audio = open(os.path.join(work, "audio.ts"), "rb").read()[:188 * 20]
reader_seed("av.ts", av)
reader_seed("video-odd-reads.ts", video, read_size=1000, fps=25)
reader_seed("audio.ts", audio, fps=0)
junk = bytearray(video)
for _ in range(6):
    at = rng.randrange(len(junk))
    junk[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 9)))
reader_seed("video-junk.ts", bytes(junk))
cut = bytearray(av)
for _ in range(20):
    cut[rng.randrange(len(cut))] = rng.randrange(256)
reader_seed("av-damaged.ts", bytes(cut)[: len(cut) - 77])
for i in range(8):
    n = rng.randrange(16, 1600)
    with open(os.path.join(corpus, "sei_repacketise", "random-%d" % i), "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(n)))
PY

# The splitter reads a chunk size and a clock step, then the stream.
python3 - "$here/corpus" <<'PY'
import os, sys
corpus = sys.argv[1]
for name in ["av.ts", "audio.ts", "video-junk.ts"]:
    data = open(os.path.join(corpus, "ts_reader", name), "rb").read()
    stream = data[4 + 4 * data[3]:]
    chunk, step = 1000, 700
    head = bytes([(chunk - 1) >> 8, (chunk - 1) & 255, step >> 8, step & 255])
    open(os.path.join(corpus, "piece_splitter", name), "wb").write(head + stream)
PY
