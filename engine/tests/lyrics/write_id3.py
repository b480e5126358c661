#!/usr/bin/python3
"""Tags an MP3 file with synchronised and untimed lyrics through an outside ID3 writer.

usage: write_id3.py mutagen|eyed3 3|4 ENCODING PATH
The SYLT frame holds "Hello world" at 1000 ms and "Grüße" at 2500 ms in language "eng", and a
USLT frame holds untimed lyrics.
"""
import sys

LINES = [("Hello world", 1000), ("Grüße", 2500)]
CODECS = {0: ("latin-1", b"\x00"), 1: ("utf-16", b"\x00\x00"), 2: ("utf-16-be", b"\x00\x00"), 3: ("utf-8", b"\x00")}


def with_mutagen(version, encoding, path):
    from mutagen.id3 import ID3, SYLT, USLT
    tags = ID3()
    tags.add(SYLT(encoding=encoding, lang="eng", format=2, type=1, desc="desc", text=LINES))
    tags.add(USLT(encoding=encoding, lang="eng", desc="", text="Hello world\nGrüße"))
    tags.save(path, v2_version=version)


def sylt_bytes(encoding):
    # eyeD3 has no SYLT frame class: the frame's content is laid out here and eyeD3 writes the
    # tag and frame headers around it.
    codec, end = CODECS[encoding]
    out = bytes([encoding]) + b"eng" + bytes([2, 1]) + "desc".encode(codec) + end
    for text, ms in LINES:
        out += text.encode(codec) + end + ms.to_bytes(4, "big")
    return out


def with_eyed3(version, encoding, path):
    import eyed3
    import eyed3.id3
    import eyed3.id3.frames
    eyed3.log.setLevel("ERROR")
    audio = eyed3.load(path)
    if audio.tag is None:
        audio.initTag()
    tag = audio.tag
    tag.lyrics.set("Hello world\nGrüße", description="", lang=b"eng")
    frame = eyed3.id3.frames.Frame(b"SYLT")
    frame.data = sylt_bytes(encoding)
    tag.frame_set[b"SYLT"] = frame
    tag.save(version=(2, version, 0))


def main():
    writer, version, encoding, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    {"mutagen": with_mutagen, "eyed3": with_eyed3}[writer](version, encoding, path)


if __name__ == "__main__":
    main()
