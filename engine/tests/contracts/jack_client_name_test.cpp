// The names of this process's JACK clients.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "contracts/jack_client_name.h"

namespace jack_client_name_test {

using kavrel::contracts::jack_client_name;

struct Case {
  const char* setting;  // KAVREL_JACK_CLIENT_NAME, null for unset
  const char* role;
  std::string expected;
};

TEST(JackClientName, ComesFromTheSettingWithTheRoleAfterIt) {
  const char* before = std::getenv("KAVREL_JACK_CLIENT_NAME");
  const std::string kept = before != nullptr ? before : "";
  const Case cases[] = {
      {nullptr, "", "KavrelDJ"},
      {nullptr, "audio", "KavrelDJ audio"},
      {"", "audio", "KavrelDJ audio"},
      {"kavrel-42", "", "kavrel-42"},
      {"kavrel-42", "probe", "kavrel-42 probe"},
      // A colon would read as the start of a port name.
      {"deck:one", "audio", "deck-one audio"},
      // JACK takes at most 63 bytes.
      {"0123456789012345678901234567890123456789012345678901234567890", "audio",
       "0123456789012345678901234567890123456789012345678901234567890 a"},
      // ... and never half a character: a two-byte "é" in bytes 63 and 64 goes whole.
      {"01234567890123456789012345678901234567890123456789012345678901\xC3\xA9", "",
       "01234567890123456789012345678901234567890123456789012345678901"},
      {"0123456789012345678901234567890123456789012345678901234567890\xC3\xA9", "",
       "0123456789012345678901234567890123456789012345678901234567890\xC3\xA9"},
  };
  for (const auto& c : cases) {
    if (c.setting == nullptr) unsetenv("KAVREL_JACK_CLIENT_NAME");
    else setenv("KAVREL_JACK_CLIENT_NAME", c.setting, 1);
    EXPECT_EQ(jack_client_name(c.role), c.expected) << (c.setting ? c.setting : "(unset)") << " / " << c.role;
  }
  if (before != nullptr) setenv("KAVREL_JACK_CLIENT_NAME", kept.c_str(), 1);
  else unsetenv("KAVREL_JACK_CLIENT_NAME");
}

}  // namespace jack_client_name_test
