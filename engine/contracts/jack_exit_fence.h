#pragma once

namespace kavrel::contracts {

// Keeps the end of the process away from JACK client opens and closes.
//
// Every JACK client of this user attaches to one shared Berkeley DB environment for port metadata
// when it opens (and detaches when its process's last client closes). A process that ends while
// one of its threads is inside that attach (a device re-listing, a MIDI probe for a JACK server)
// leaves the environment's lock taken, and from then on every JACK client open on the machine
// waits for ever: every audio and MIDI program, this one's next start included. Each open and
// close therefore runs under a hold; at exit the fence waits for the one in flight (a few
// seconds at most) and lets no other begin. Each library that opens JACK clients has its own.
class JackFenceHold {
 public:
  JackFenceHold();
  ~JackFenceHold();
  JackFenceHold(const JackFenceHold&) = delete;
  JackFenceHold& operator=(const JackFenceHold&) = delete;

  // False once the process is ending: the open or close must not be made (the process's end
  // takes its clients with it).
  explicit operator bool() const { return held_; }

 private:
  bool held_ = false;
};

}  // namespace kavrel::contracts
