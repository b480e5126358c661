#!/bin/sh
# Makes the seed inputs that are audio files (the commands of README.md) below the folder given:
# audio_parsers/, mixed_in_key/ and club_audio_headers/ (each club file led by its selector byte).
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out/audio_parsers" "$out/mixed_in_key" "$out/club_audio_headers"
sox -n -r 8000 -b 16 "$out/audio_parsers/a.wav" synth 0.01 sine 440
sox -n -r 8000 "$out/audio_parsers/a.aiff" synth 0.01 sine 440
sox -n -r 8000 -e floating-point -b 32 "$out/audio_parsers/a.aifc" synth 0.01 sine 440
ffmpeg -v error -f lavfi -i sine=duration=0.1 -metadata TKEY=8A -metadata TBPM=124 "$out/mixed_in_key/a.mp3"
ffmpeg -v error -f lavfi -i sine=duration=0.1 -metadata KEY=Am -metadata COMMENT="8A - Energy 6" "$out/mixed_in_key/a.flac"
club=$out/club_audio_headers
ffmpeg -v error -f lavfi -i sine=d=0.1 -c:a libmp3lame "$club/a.mp3"
ffmpeg -v error -f lavfi -i sine=d=0.1 -c:a aac "$club/b.m4a"
sox -n -r 8000 "$club/c.flac" synth 0.01 sine 440
sox -n -r 8000 "$club/d.aiff" synth 0.01 sine 440
(printf '\000'; cat "$club/a.mp3") > "$club/s0"
(printf '\001'; cat "$club/b.m4a") > "$club/s1"
(printf '\004'; cat "$club/c.flac") > "$club/s4"
(printf '\006'; cat "$club/d.aiff") > "$club/s6"
rm "$club/a.mp3" "$club/b.m4a" "$club/c.flac" "$club/d.aiff"
