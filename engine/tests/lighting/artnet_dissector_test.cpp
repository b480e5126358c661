// Outside check of the ArtDMX frames: Wireshark's Art-Net dissector (tshark) decodes what the
// export sends to 127.0.0.1 on the Art-Net port.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/run_process.h"
#include "lighting_support.h"

namespace kavrel::engine::lighting {
namespace dissector_test {

using kavrel::lighting_test::base_request;
using kavrel::lighting_test::lighting_reply;
using nlohmann::json;

// The decimal channel values of the dissector's row starting at `first` ("    129:    0   0 ...").
std::vector<int> dmx_row(const std::string& output, int first) {
  std::istringstream lines(output);
  const std::string label = std::to_string(first) + ":";
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string head;
    if (!(words >> head) || head != label) continue;
    std::vector<int> values;
    for (int v; words >> v;) values.push_back(v);
    return values;
  }
  return {};
}

TEST(LightingArtNetDissector, DecodesTheArtDmxFramesWeSend) {
  std::atomic<bool> done{false};
  test_support::ProcessResult capture;
  std::thread tshark([&] {
    capture = test_support::run({"tshark", "-i", "lo", "-f", "udp dst port 6454", "-c", "2", "-a", "duration:30",
                                 "-Y", "artnet", "-V", "-o", "dmx_chan.dmx_disp_chan_val_type:Decimal", "-o",
                                 "dmx_chan.dmx_disp_chan_nr_type:Decimal"});
    done = true;
  });
  // Send until the capture has what it needs: the capture starts at a moment we cannot see.
  auto request = base_request();
  request["bridge"]["universe"] = 0x0103;  // Net 1, SubUni 3
  request["transmit"] = true;
  request["targetHost"] = "127.0.0.1";  // the Art-Net port is appended
  request["sequence"] = 77;
  json frame;
  json failed_send;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (!done && std::chrono::steady_clock::now() < give_up) {
    const json reply = lighting_reply(request);
    if (reply["transmitted"] != true) {
      failed_send = reply;
      break;
    }
    frame = reply["frame"];
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  tshark.join();  // ends by its own time limit at the latest
  ASSERT_TRUE(failed_send.is_null()) << failed_send;
  const std::string& out = capture.output;
  if (capture.status == 127) FAIL() << "tshark is not installed (the set-up installs it)";
  if (capture.status != 0 &&
      (out.find("ermission") != std::string::npos || out.find("not permitted") != std::string::npos))
    GTEST_SKIP() << "capture on the loopback interface is not permitted here: " << out;
  ASSERT_EQ(capture.status, 0) << out;

  for (const char* line : {"ID: Art-Net", "OpCode: ArtDMX (0x5000)", "ProtVer: 14", "Sequence: 77",
                           "Physical: 0", "Universe: 259", "Length: 512", "User Datagram Protocol",
                           "Dst Port: 6454"})
    EXPECT_NE(out.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << out;

  const int d = frame["dimmer"], r = frame["r"], g = frame["g"], b = frame["b"];
  const int s = frame["strobe"], p = frame["pan"], t = frame["tilt"];
  EXPECT_EQ(dmx_row(out, 1), (std::vector<int>{d, r, g, b, s, p, t, 255, d, r, g, b, s, p, t, 180})) << out;
  EXPECT_EQ(dmx_row(out, 113), (std::vector<int>{d, r, g, b, s, p, t, 255, d, r, g, b, s, p, t, 180})) << out;
  EXPECT_EQ(dmx_row(out, 129), std::vector<int>(16, 0)) << out;
  EXPECT_EQ(dmx_row(out, 497), std::vector<int>(16, 0)) << out;
}

}  // namespace dissector_test
}  // namespace kavrel::engine::lighting
