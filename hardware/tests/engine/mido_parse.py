"""Parses MIDI byte streams with mido for the differential parser test.

Reads one stream per line (hex bytes) from the file named in argv[1] and prints, per stream, one
line of messages "kind:channel:number:value" separated by spaces. Only what our parser delivers
is kept (notes, control changes, pitch bends); note-offs become velocity 0 and bends 0..16383.
mido 1.2 has no running status and lets real-time bytes reset a message, so the stream is
normalised first: real-time bytes are removed, undefined system common bytes act as an end of
exclusive, and the last channel status is repeated where a data byte starts a message.
"""
import sys

import mido
from mido.tokenizer import Tokenizer


def parse(data):
    tok = Tokenizer()
    running = 0
    for b in data:
        if b >= 0xF8:
            continue
        if b in (0xF4, 0xF5):
            b = 0xF7
        if b >= 0x80:
            running = b if b <= 0xEF else 0
            tok.feed_byte(b)
            continue
        if tok._status == 0 and running:
            tok.feed_byte(running)
        tok.feed_byte(b)
    out = []
    for raw in tok:
        msg = mido.Message.from_bytes(raw)
        if msg.type == 'note_on':
            out.append('0:%d:%d:%d' % (msg.channel, msg.note, msg.velocity))
        elif msg.type == 'note_off':
            out.append('0:%d:%d:0' % (msg.channel, msg.note))
        elif msg.type == 'control_change':
            out.append('1:%d:%d:%d' % (msg.channel, msg.control, msg.value))
        elif msg.type == 'pitchwheel':
            out.append('2:%d:0:%d' % (msg.channel, msg.pitch + 8192))
    return ' '.join(out)


with open(sys.argv[1]) as f:
    for line in f:
        print(parse(bytes.fromhex(line.strip())))
