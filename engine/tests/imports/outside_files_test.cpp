// Files as other programs and users really hand them over: unanalysed rekordbox tracks, playlist
// trees nested deeper than any stack, M3U lists with a byte order mark and relative entries, and
// paths that are not regular files (a FIFO, a link to /dev/zero, a folder), which must be refused
// at once by every reader instead of blocking or reading without end.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "../crate_db/fixture.h"
#include "../ffi/take_text.h"
#include "imports/import_helpers.h"
#include "imports/library_file.h"
#include "imports/mixed_in_key.h"
#include "imports/rekordbox.h"
#include "imports/traktor.h"
#include "io/audio_tags.h"
#include "kavrel/engine.h"

namespace kavrel::engine::imports {
namespace {

namespace fs = std::filesystem;
using crate_db::testing::TempDirTest;

std::string rekordbox_collection(const std::string& tracks, const std::string& playlists = "") {
  return R"(<?xml version="1.0" encoding="UTF-8"?><DJ_PLAYLISTS Version="1.0.0"><COLLECTION>)" + tracks +
         "</COLLECTION>" + playlists + "</DJ_PLAYLISTS>";
}

// Runs `work` on a thread with a 512 KiB stack (a worker thread's size in many hosts) and waits.
void run_on_small_stack(std::function<void()> work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  auto* job = new std::function<void()>(std::move(work));
  const auto entry = [](void* arg) -> void* {
    std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
    (*f)();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, entry, job), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

TEST(RekordboxAverageBpm, UnanalysedZeroImportsWithoutTempoOtherBadValuesRefuseTheTrack) {
  const struct {
    const char* value;
    bool imported;
  } cases[] = {{"0.00", true}, {"0", true}, {" 0.0 ", true}, {"-1", false}, {"NaN", false}, {"inf", false},
               {"-0.01", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = rekordbox::import_rekordbox_xml(rekordbox_collection(
        std::string(R"(<TRACK TrackID="1" Name="Unanalysed" Location="/m/a.wav" TotalTime="30" AverageBpm=")") +
        c.value + R"("/>)"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r.value().imported_valid_count, c.imported ? 1u : 0u);
    EXPECT_EQ(r.value().skipped_invalid_count, c.imported ? 0u : 1u);
    if (c.imported) {
      EXPECT_FALSE(r.value().tracks[0].record.summary.bpm);
      EXPECT_FALSE(r.value().tracks[0].beat_grid);
    }
  }
}

TEST(DeepPlaylistTrees, ImportOnASmallStackKeepingDocumentOrder) {
  constexpr int kRekordboxDepth = 50000, kTraktorDepth = 20000;
  std::string rb = R"(<PLAYLISTS><NODE Type="0" Name="ROOT"><NODE Type="1" Name="First"><TRACK Key="1"/></NODE>)";
  for (int i = 0; i < kRekordboxDepth; ++i) rb += R"(<NODE Type="0" Name="f">)";
  rb += R"(<NODE Type="1" Name="Deep"><TRACK Key="1"/></NODE>)";
  for (int i = 0; i < kRekordboxDepth; ++i) rb += "</NODE>";
  rb += R"(<NODE Type="1" Name="Last"/></NODE></PLAYLISTS>)";
  const std::string rb_text = rekordbox_collection(R"(<TRACK TrackID="1" Location="/m/a.wav"/>)", rb);

  std::string nml = R"(<NML VERSION="19"><COLLECTION><ENTRY TITLE="T"><LOCATION DIR="/:m/:" FILE="a.wav" VOLUME="v"/>)"
                    R"(</ENTRY></COLLECTION><PLAYLISTS><NODE TYPE="FOLDER" NAME="$ROOT"><SUBNODES>)";
  for (int i = 0; i < kTraktorDepth; ++i) nml += R"(<NODE TYPE="FOLDER" NAME="f"><SUBNODES COUNT="1">)";
  nml += R"(<NODE TYPE="PLAYLIST" NAME="Deep"><PLAYLIST><ENTRY><PRIMARYKEY TYPE="TRACK" KEY="v/:m/:a.wav"/>)"
         R"(</ENTRY></PLAYLIST></NODE>)";
  for (int i = 0; i < kTraktorDepth; ++i) nml += "</SUBNODES></NODE>";
  nml += R"(<NODE TYPE="PLAYLIST" NAME="After"/></SUBNODES></NODE></PLAYLISTS></NML>)";

  std::vector<std::string> rb_names, nml_names;
  std::vector<std::size_t> rb_sizes;
  std::string rb_error, nml_error;
  run_on_small_stack([&] {
    auto a = rekordbox::import_rekordbox_xml(rb_text);
    if (!a) rb_error = a.error().display();
    else
      for (const auto& p : a.value().playlists) {
        rb_names.push_back(p.name);
        rb_sizes.push_back(p.track_ids.size());
      }
    auto b = traktor::import_traktor_nml(nml);
    if (!b) nml_error = b.error().display();
    else
      for (const auto& p : b.value().playlists) nml_names.push_back(p.name);
  });
  EXPECT_EQ(rb_error, "");
  EXPECT_EQ(rb_names, (std::vector<std::string>{"First", "Deep", "Last"}));
  EXPECT_EQ(rb_sizes, (std::vector<std::size_t>{1, 1, 0}));
  EXPECT_EQ(nml_error, "");
  EXPECT_EQ(nml_names, (std::vector<std::string>{"Deep", "After"}));
}

class OutsideFilesTest : public TempDirTest {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
};

TEST_F(OutsideFilesTest, M3uWithByteOrderMarkAndRelativeUriAndAbsoluteEntries) {
  const std::string list = write("lists/set.m3u8",
                                 "\xEF\xBB\xBF#EXTM3U\n#EXTINF:61,Ana - One\nsongs/one.wav\n../two.wav\n"
                                 "file:///srv/three.wav\n/abs/four.wav\nhttps://example.invalid/five.mp3\n");
  const auto entries = playlists::import_m3u8(read_utf8_file(list).value());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries.value().size(), 5u);  // the header is no track
  EXPECT_EQ(entries.value()[0].location, "songs/one.wav");  // raw text kept
  EXPECT_EQ(entries.value()[0].title, "One");

  auto outcome = import_library_file("m3u8", list);
  ASSERT_TRUE(std::holds_alternative<LibraryImportReport>(outcome)) << std::get<std::string>(outcome);
  const auto& tracks = std::get<LibraryImportReport>(outcome).tracks;
  ASSERT_EQ(tracks.size(), 5u);
  const std::string folder = (dir_ / "lists").string();
  const std::vector<std::string> uris = {folder + "/songs/one.wav", dir_.string() + "/two.wav",
                                         "file:///srv/three.wav", "/abs/four.wav",
                                         "https://example.invalid/five.mp3"};
  for (std::size_t i = 0; i < uris.size(); ++i) {
    EXPECT_EQ(tracks[i].record.summary.uri, uris[i]);
    EXPECT_EQ(tracks[i].id(), deterministic_track_id("m3u", uris[i]));
  }
  EXPECT_EQ(tracks[1].record.summary.title, "two");
}

// A FIFO without writer, a link to /dev/zero and a folder, each given to every reader of outside
// files. A reader that blocks or reads on and on fails the test instead of hanging it.
TEST_F(OutsideFilesTest, NonRegularFilesAreRefusedAtOnceByEveryReader) {
  const fs::path fifo = dir_ / "pipe.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir_ / "zero.xml";
  fs::create_symlink("/dev/zero", zero);
  const fs::path folder = dir_ / "folder.xml";
  fs::create_directories(folder);

  const auto answered_in_time = [](std::function<std::string()> call) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    std::thread([done, call] { done->set_value(call()); }).detach();
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 20 s";
      std::_Exit(1);  // the reader thread is stuck for good
    }
    return answer.get();
  };
  const char* formats[] = {"m3u8", "serato", "traktor", "rekordbox", "virtualdj", "apple_music", "ableton"};
  for (const fs::path& path : {fifo, zero, folder}) {
    SCOPED_TRACE(path.string());
    const std::string target = path.string();
    for (const char* format : formats) {
      SCOPED_TRACE(format);
      const std::string error = answered_in_time([&] {
        auto outcome = import_library_file(format, target);
        return std::holds_alternative<std::string>(outcome) ? std::get<std::string>(outcome) : "imported";
      });
      EXPECT_NE(error.find("not a regular file: " + target), std::string::npos) << error;
    }
    const std::string probe = answered_in_time([&] { return take(kavrel_engine_probe_audio_header_json(target.c_str())); });
    const auto reply = nlohmann::json::parse(probe);
    for (const auto& [key, value] : reply.items()) {
      if (key == "ok") EXPECT_EQ(value, true);
      else if (key == "mixedInKeyDetected") EXPECT_EQ(value, false);
      else EXPECT_TRUE(value.is_null()) << key << " in " << probe;
    }
    EXPECT_EQ(reply.size(), 12u) << probe;
    for (const auto& call : std::vector<std::function<char*()>>{
             [&] { return kavrel_engine_kwvf_metadata_json(target.c_str()); },
             [&] { return kavrel_engine_kwvf_read_level_json(target.c_str(), 0, 0, 10); }}) {
      const std::string reply = answered_in_time([&] { return take(call()); });
      EXPECT_NE(reply.find("\"ok\":false"), std::string::npos) << reply;
      EXPECT_NE(reply.find("not a regular file: " + target), std::string::npos) << reply;
    }
  }
}

}  // namespace
}  // namespace kavrel::engine::imports
