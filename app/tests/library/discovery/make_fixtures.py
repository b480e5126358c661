"""Makes the tag scanner's audio fixtures in a folder and prints what outside tools read from them.

Usage: make_fixtures.py DIR
Encodes a short tone with sox, lame, flac and ffmpeg, tags the files with mutagen and prints one
JSON list: per file its name, the tags as mutagen reads them back ("expect", the scanner's field
names) and the reference duration with its tolerance ("duration": [seconds, tolerance]).
"""

import json
import os
import struct
import subprocess
import sys

from mutagen import id3
from mutagen.aiff import AIFF
from mutagen.flac import FLAC
from mutagen.mp3 import MP3
from mutagen.mp3._util import XingHeader
from mutagen.mp4 import MP4, MP4FreeForm, Atoms
from mutagen.oggvorbis import OggVorbis
from mutagen.wave import WAVE

out = sys.argv[1]
manifest = []


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def path(name):
    return os.path.join(out, name)


def ffprobe_duration(name):
    text = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path(name)],
                          check=True, capture_output=True, text=True).stdout
    return float(text.strip())


def id3_expect(tags):
    """The fields the scanner reads from an ID3 tag, from mutagen's reading of it."""
    e = {}
    if "TIT2" in tags: e["title"] = str(tags["TIT2"])
    artists = tags.getall("TPE1")
    if artists: e["artist"] = str(artists[-1])
    elif "TPE2" in tags: e["artist"] = str(tags["TPE2"])
    if "TALB" in tags: e["album"] = str(tags["TALB"])
    if "TCON" in tags: e["genre"] = " | ".join(tags["TCON"].genres)
    if "TBPM" in tags: e["bpm"] = float(str(tags["TBPM"]).replace(",", "."))
    if "TKEY" in tags: e["musicalKey"] = str(tags["TKEY"])
    popm = tags.getall("POPM")
    if popm:
        v = popm[0].rating
        e["rating"] = 1 if v <= 53 else 2 if v <= 117 else 3 if v <= 185 else 4 if v <= 241 else 5
    return e


def tag_id3(tags, title, artist, album_artist=None, album=None, genre=None, bpm=None, key=None, popm=None):
    tags.add(id3.TIT2(encoding=3, text=title))
    if album_artist: tags.add(id3.TPE2(encoding=1, text=album_artist))
    tags.add(id3.TPE1(encoding=1, text=artist))
    if album: tags.add(id3.TALB(encoding=0, text=album))
    if genre: tags.add(id3.TCON(encoding=3, text=genre))
    if bpm: tags.add(id3.TBPM(encoding=0, text=bpm))
    if key: tags.add(id3.TKEY(encoding=3, text=key))
    if popm: tags.add(id3.POPM(email="dj@example.org", rating=popm, count=3))


run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path("tone.wav"), "synth", "5", "sine", "440", "gain", "-6")

# MPEG: constant bit rate without an Info frame (ID3v2.4 and ID3v1), and Xing VBR (ID3v2.3).
run("lame", "--quiet", "-t", "-b", "128", "--cbr", path("tone.wav"), path("cbr.mp3"))
mp3 = MP3(path("cbr.mp3"))
mp3.add_tags()
tag_id3(mp3.tags, "Night Drive", "Aya Lune", album_artist="Various", album="Coastline", genre=["Techno", "(17)"],
        bpm="126", key="Am", popm=196)
mp3.tags.add(id3.TXXX(encoding=3, desc="INITIALKEY", text="8A"))
mp3.save(v1=2, v2_version=4)
back = MP3(path("cbr.mp3"))
manifest.append({"file": "cbr.mp3", "expect": id3_expect(back.tags), "duration": [ffprobe_duration("cbr.mp3"), 0.05]})

run("lame", "--quiet", "-V", "2", path("tone.wav"), path("vbr.mp3"))
mp3 = MP3(path("vbr.mp3"))
mp3.add_tags()
tag_id3(mp3.tags, "Über Café", "Mónica", album="Días", genre="Deep House", bpm="124,5", popm=1)
mp3.save(v2_version=3)
back = MP3(path("vbr.mp3"))
frame = 1152.0 / back.info.sample_rate
# mutagen leaves out the encoder delay and padding that LAME's header records; the scanner counts
# every frame the Xing header counts, so the trim is added back before comparing.
with open(path("vbr.mp3"), "rb") as f:
    data = f.read()
    f.seek(data.find(b"Xing"))
    lame = XingHeader(f).lame_header
trim = (lame.encoder_delay_start + lame.encoder_padding_end) / back.info.sample_rate
manifest.append({"file": "vbr.mp3", "expect": id3_expect(back.tags), "duration": [back.info.length + trim, frame]})

# WAV: LIST INFO written by ffmpeg, then an "id3 " chunk (mutagen appends it after the data).
run("ffmpeg", "-y", "-i", path("tone.wav"), "-metadata", "title=Info Title", "-metadata", "artist=Info Artist",
    "-metadata", "album=Info Album", "-metadata", "genre=Techno", path("info_then_id3.wav"))
wav = WAVE(path("info_then_id3.wav"))
wav.add_tags()
tag_id3(wav.tags, "Id3 Title", "Id3 Artist", bpm="128")
wav.save()
wav_expect = id3_expect(WAVE(path("info_then_id3.wav")).tags)
wav_expect.update({"album": "Info Album", "genre": "Techno"})
wav_length = WAVE(path("info_then_id3.wav")).info.length
manifest.append({"file": "info_then_id3.wav", "expect": wav_expect, "duration": [wav_length, 1e-9]})


def riff_chunks(data):
    chunks, pos = [], 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        end = pos + 8 + size + (size & 1)
        chunks.append((cid, data[pos:end]))
        pos = end
    return chunks


# The same chunks with the "id3 " chunk moved before LIST.
with open(path("info_then_id3.wav"), "rb") as f:
    data = f.read()
chunks = riff_chunks(data)
id3_chunk = [c for c in chunks if c[0].lower() == b"id3 "]
others = [c for c in chunks if c[0].lower() != b"id3 "]
assert id3_chunk and any(c[0] == b"LIST" for c in others)
ordered = []
for c in others:
    if c[0] == b"LIST": ordered.append(id3_chunk[0])
    ordered.append(c)
body = b"WAVE" + b"".join(c[1] for c in ordered)
with open(path("id3_then_info.wav"), "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
manifest.append({"file": "id3_then_info.wav", "expect": wav_expect, "duration": [wav_length, 1e-9]})

# AIFF with an ID3 chunk.
run("sox", path("tone.wav"), "-r", "48000", path("tone.aiff"))
aiff = AIFF(path("tone.aiff"))
aiff.add_tags()
tag_id3(aiff.tags, "Aiff Title", "Aiff Artist", album="Aiff Album", genre="House", key="F#m")
aiff.save()
back = AIFF(path("tone.aiff"))
manifest.append({"file": "tone.aiff", "expect": id3_expect(back.tags), "duration": [back.info.length, 1e-9]})

# FLAC with a second comment block that overrides some of the first one's fields.
run("flac", "--silent", "-f", "-o", path("two_blocks.flac"), "-T", "TITLE=First Title", "-T", "ARTIST=First Artist",
    "-T", "ALBUM=First Album", "-T", "BPM=120", path("tone.wav"))
flac = FLAC(path("two_blocks.flac"))
flac_length = flac.info.length


def vorbis_comment(entries):
    vendor = b"kavrel-test"
    body = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(entries))
    for e in entries:
        raw = e.encode("utf-8")
        body += struct.pack("<I", len(raw)) + raw
    return body


with open(path("two_blocks.flac"), "rb") as f:
    data = f.read()
pos, blocks = 4, []
while True:
    head = data[pos]
    size = int.from_bytes(data[pos + 1:pos + 4], "big")
    blocks.append(bytearray(data[pos:pos + 4 + size]))
    pos += 4 + size
    if head & 0x80: break
audio = data[pos:]
for b in blocks: b[0] &= 0x7F
second = vorbis_comment(["TITLE=Second Title", "GENRE=(35)", "RATING=80"])
blocks.insert(len(blocks) - 1 if blocks[-1][0] == 1 else len(blocks), bytearray(bytes([4]) + len(second).to_bytes(3, "big") + second))
blocks[-1][0] |= 0x80
with open(path("two_blocks.flac"), "wb") as f:
    f.write(b"fLaC" + b"".join(bytes(b) for b in blocks) + audio)
manifest.append({"file": "two_blocks.flac",
                 "expect": {"title": "Second Title", "artist": "First Artist", "album": "First Album",
                            "genre": "House", "bpm": 120.0, "rating": 4},
                 "duration": [flac_length, 0.0]})

# Ogg Vorbis tagged by mutagen.
run("ffmpeg", "-y", "-i", path("tone.wav"), "-c:a", "libvorbis", "-q:a", "2", path("tone.ogg"))
ogg = OggVorbis(path("tone.ogg"))
ogg.delete()
ogg["TITLE"] = "Ogg Title"
ogg["ALBUMARTIST"] = "Ogg Album Artist"
ogg["ARTIST"] = ["Ogg First", "Ogg Last"]
ogg["GENRE"] = "Trance"
ogg["TEMPO"] = "132,5"
ogg["INITIALKEY"] = "10B"
ogg.save()
ogg = OggVorbis(path("tone.ogg"))
manifest.append({"file": "tone.ogg",
                 "expect": {"title": ogg["title"][0], "artist": ogg["artist"][-1], "genre": ogg["genre"][0],
                            "bpm": float(ogg["tempo"][0].replace(",", ".")), "musicalKey": ogg["initialkey"][0]},
                 "duration": [ogg.info.length, 1e-9]})

# M4A tagged by mutagen, with a gnre item (mutagen only reads those) added to its ilst.
run("ffmpeg", "-y", "-i", path("tone.wav"), "-c:a", "aac", "-b:a", "96k", path("tone.m4a"))
m4a = MP4(path("tone.m4a"))
m4a.delete()
m4a["\xa9nam"] = "M4a Title"
m4a["aART"] = "M4a Album Artist"
m4a["\xa9ART"] = "M4a Artist"
m4a["tmpo"] = [128]
m4a["----:com.apple.iTunes:initialkey"] = [MP4FreeForm(b"8A")]
m4a.save()
with open(path("tone.m4a"), "rb") as f:
    data = bytearray(f.read())
atoms = Atoms(open(path("tone.m4a"), "rb"))
chain = atoms.path(b"moov", b"udta", b"meta", b"ilst")
gnre = struct.pack(">I4s", 26, b"gnre") + struct.pack(">I4sII", 18, b"data", 0, 0) + struct.pack(">H", 18)
ilst = chain[-1]
insert_at = ilst.offset + ilst.length
assert all(a.offset + a.length >= insert_at for a in chain)
data[insert_at:insert_at] = gnre
for a in chain:
    size = struct.unpack(">I", data[a.offset:a.offset + 4])[0]
    data[a.offset:a.offset + 4] = struct.pack(">I", size + len(gnre))
mdat = atoms.path(b"mdat")[-1]
assert mdat.offset < insert_at, "the sample offsets would move"
with open(path("tone.m4a"), "wb") as f:
    f.write(bytes(data))
m4a = MP4(path("tone.m4a"))
with open(path("tone.m4a"), "rb") as f:
    atoms = Atoms(f)
    mvhd = atoms.path(b"moov", b"mvhd")[-1]
    f.seek(mvhd.offset + 8)
    raw = f.read(mvhd.length - 8)
timescale, duration = (struct.unpack(">II", raw[12:20]) if raw[0] == 0 else struct.unpack(">IQ", raw[20:32]))
manifest.append({"file": "tone.m4a",
                 "expect": {"title": m4a["\xa9nam"][0], "artist": m4a["\xa9ART"][0], "genre": m4a["\xa9gen"][0],
                            "bpm": float(m4a["tmpo"][0]),
                            "musicalKey": bytes(m4a["----:com.apple.iTunes:initialkey"][0]).decode()},
                 "duration": [duration / timescale, 0.0]})

# Ogg Opus: no Vorbis headers, so neither tags nor a duration.
run("ffmpeg", "-y", "-i", path("tone.wav"), "-c:a", "libopus", "-metadata", "title=Opus Title", path("opus.ogg"))
manifest.append({"file": "opus.ogg", "expect": {}, "duration": None})

os.remove(path("tone.wav"))
print(json.dumps(manifest))
