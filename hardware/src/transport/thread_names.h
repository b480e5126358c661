#pragma once
// Names of the hardware library's threads (Linux keeps at most 15 bytes of a thread name).

namespace kavrel::hw::thread_names {

inline constexpr const char* kHidDiscovery = "kavrel-hiddisc";
inline constexpr const char* kHidReader = "kavrel-hidread";
inline constexpr const char* kMidiNotifications = "kavrel-midirun";
inline constexpr const char* kSession = "kavrel-hwsess";

}  // namespace kavrel::hw::thread_names
