#pragma once
// Generated audio for the export tests, and reading the exports' JSON texts.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "../io/fixtures.h"
#include "kavrel/engine.h"

namespace kavrel::test {

// The export's text parsed (and freed); a null result fails the calling test.
inline nlohmann::json take_json(char* text) {
  if (text == nullptr) {
    ADD_FAILURE() << "export answered null";
    return nullptr;
  }
  nlohmann::json doc = nlohmann::json::parse(text);
  kavrel_engine_free_string(text);
  return doc;
}

// A drum loop at 120 BPM, first kick at 0.25 s: a pitched-down kick on every beat (accented on
// every fourth) with a noise click on top. Mono 16-bit WAV.
inline std::string drum_wav_120(int seconds, int rate) {
  const std::string tau = "mod(t+0.25,0.5)";
  const std::string expr = "0.8*sin(2*PI*(55*" + tau + "+1.2*(1-exp(-" + tau + "/0.02))))*exp(-" + tau +
                           "/0.05)*if(lt(mod(t+0.25,2),0.5),1,0.7)+0.15*(2*random(0)-1)*exp(-" + tau + "/0.008)";
  return make_fixture("drum120-" + std::to_string(seconds) + "s-" + std::to_string(rate) + ".wav",
                      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                       "aevalsrc='" + expr + "':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds),
                       "-c:a", "pcm_s16le", "{out}"});
}

// A copy of a fixture under an exact file name in this process's folder.
inline std::string copy_as(const std::string& source, const std::string& name) {
  const std::string path = fixture_path(name);
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  return path;
}

}  // namespace kavrel::test
