"""A virtual MIDI controller for the transport tests, made with mido over python-rtmidi.

Usage: midi_peer.py API CLIENT PORT [source-only|destination-only]
CLIENT "-" keeps python-rtmidi's default client names ("RtMidiOut Client", "RtMidiIn Client").
Opens a virtual output (what the controller sends) and a virtual input (what it receives),
both named PORT (or only one of them), prints "ready", then serves one command per line on
standard input:
  send HEX...   send one message
  recv [S]      wait up to S seconds (5 if not given) for one message and print its bytes as hex
                ("none" if nothing came)
  quit          close the ports and end
"""
import sys

import mido


def main():
    api, client, port = sys.argv[1], sys.argv[2], sys.argv[3]
    if client == "-":
        client = None
    mode = sys.argv[4] if len(sys.argv) > 4 else "both"
    backend = mido.Backend("mido.backends.rtmidi/" + api, load=True)
    out = inp = None
    if mode != "destination-only":
        out = backend.open_output(port, virtual=True, client_name=client)
    if mode != "source-only":
        inp = backend.open_input(port, virtual=True, client_name=client)
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "send":
            out.send(mido.Message.from_bytes([int(w, 16) for w in words[1:]]))
            print("sent", flush=True)
        elif words[0] == "recv":
            msg = None
            for _ in range(int(100 * float(words[1])) if len(words) > 1 else 500):
                msg = inp.poll()
                if msg is not None:
                    break
                import time
                time.sleep(0.01)
            print(" ".join("%02x" % b for b in msg.bytes()) if msg else "none", flush=True)
        elif words[0] == "quit":
            break
    for p in (out, inp):
        if p is not None:
            p.close()


if __name__ == "__main__":
    main()
