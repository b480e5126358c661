// Makes the next thread start on the calling thread fail, as it does when the system is out of
// threads or memory. Other threads (the engine's, JACK's, the hardware library's) are not affected.
#pragma once

namespace kavrel::test {

void fail_next_thread_start_on_this_thread();

}  // namespace kavrel::test
