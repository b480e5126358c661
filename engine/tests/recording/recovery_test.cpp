// Crash recovery: markers of running takes, markers left behind by killed writers, refused markers,
// and the header repair checked by ffprobe.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>


#include "contracts/json/writer.h"
#include "recording/recovery.h"
#include "recording_fixture.h"

namespace kavrel::recording_test {
namespace {

// Puts a path in backquotes, the way the recovery messages quote it.
std::string q(const fs::path& p) { return "`" + p.string() + "`"; }

// The defaults give a valid WAV marker, so a test names only what it wants to change. The text is
// joined without JSON escaping, so the arguments must not contain quotes, backslashes or control
// characters.
std::string marker_json(const std::string& audio, const std::string& format = "wav", std::uint64_t started = 1000,
                        const std::string& sample = "pcm16", std::uint32_t kbps = 0, std::uint32_t version = 1) {
  return R"({"version":)" + std::to_string(version) + R"(,"audioFile":")" + audio + R"(","format":")" + format +
         R"(","sampleFormat":")" + sample + R"(","mp3BitrateKbps":)" + std::to_string(kbps) +
         R"(,"startedUnixS":)" + std::to_string(started) + "}";
}

// The result points into the list passed in, so the list must outlive it. Paths are compared as
// plain text, so a marker spelled with an extra dot folder would not be found.
const RecoverableRecording* find(const std::vector<RecoverableRecording>& list, const fs::path& marker) {
  for (const auto& r : list)
    if (r.marker_path == marker.string()) return &r;
  return nullptr;
}

// Follows one marker through its life: while active it blocks a second take, listing, dismissing
// and finalising; after release it is offered for recovery; after removal nothing is left. The
// audio file itself is not created here.
TEST(RecoveryMarker, GuardsTheRunningTakeUntilRemoved) {
  TempDir dir("kavrel-rec");
  const fs::path audio = dir / "mix-2.mp3";
  RecordingOptions options{audio, RecordingFormat::Mp3, SampleFormat::Pcm24, 320};
  auto marker = create_marker(audio, options);
  ASSERT_TRUE(marker) << marker.error().message;
  EXPECT_EQ(marker.value(), dir / "mix-2.recovering");
  const std::string text = file_text(marker.value());
  const std::string head =
      R"({"version":1,"audioFile":"mix-2.mp3","format":"mp3","sampleFormat":"pcm24","mp3BitrateKbps":320,"startedUnixS":)";
  // This has to be fatal, because the substr below throws if the text is shorter than the expected
  // head.
  ASSERT_EQ(text.substr(0, head.size()), head);
  const std::string started = text.substr(head.size());
  EXPECT_EQ(started.size(), 11u) << text;  // ten digits and the closing brace
  // The first character that is not a digit sits at index 10, so the start time has exactly ten
  // digits, as Unix seconds do from 2001 until 2286.
  EXPECT_EQ(started.find_first_not_of("0123456789"), 10u) << text;
  EXPECT_TRUE(is_active(marker.value()));
  EXPECT_TRUE(is_active(dir.path / "." / "mix-2.recovering"));  // compared in canonical form

  // The marker file still exists, so a second take with the same name is refused instead of taking
  // over the first one's marker.
  auto again = create_marker(audio, options);
  ASSERT_FALSE(again);
  EXPECT_EQ(io_kind(again.error()), IoKind::AlreadyExists);

  EXPECT_TRUE(list_recoverable(dir.path).value().empty());
  // Dismissing returns an empty optional on success and the reason otherwise, so a wrong success
  // shows up here as an empty string. The refusals must also leave the marker on disk, which is
  // checked last.
  EXPECT_EQ(dismiss_recovered(marker.value()).value_or(""), "this recording is still in progress");
  EXPECT_EQ(finalize_recovered(marker.value()).error(), "this recording is still in progress");
  EXPECT_TRUE(fs::exists(marker.value()));

  // Released (the writer could not complete the file): stays on disk and is offered.
  release_marker(marker.value());
  EXPECT_FALSE(is_active(marker.value()));
  const auto listed = list_recoverable(dir.path);
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_FALSE(listed.value()[0].audio_exists);

  auto second = create_marker(dir / "other.wav", RecordingOptions{dir / "other.wav"});
  ASSERT_TRUE(second);
  // Removing deletes the file and ends its active state in one call. Doing it again succeeds, so a
  // caller need not know whether the marker is already gone.
  ASSERT_TRUE(remove_marker(second.value()));
  EXPECT_FALSE(fs::exists(second.value()));
  EXPECT_FALSE(is_active(second.value()));
  EXPECT_TRUE(remove_marker(second.value()));  // already gone

  // The byte 0xff cannot occur in UTF-8. Linux accepts it in a file name, but the marker's JSON
  // could not hold it, so the name is refused before any marker file appears.
  const std::string bad_name("bad\xff.wav");
  auto refused = create_marker(dir / bad_name, RecordingOptions{dir / bad_name});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "recording file name is not valid text");
  EXPECT_FALSE(fs::exists(dir / "bad\xff.recovering"));
}

TEST(RecoveryMarker, RefusesBadMarkersAndListsTheRest) {
  TempDir dir("kavrel-rec");
  struct Case {
    const char* file;
    std::string content;
    std::string error;  // {} stands for the marker path in backquotes
  };
  // The first four rows keep a marker from pointing outside its own folder, through a parent step,
  // a subfolder, an empty name or a bare "..". The upper.Recovering row shows that the suffix is
  // matched by case, even though its content is valid.
  const std::vector<Case> cases = {
      {"up.recovering", marker_json("../mix.wav"), "marker {} names a file outside its folder"},
      {"sub.recovering", marker_json("a/mix.wav"), "marker {} names a file outside its folder"},
      {"empty.recovering", marker_json(""), "marker {} names a file outside its folder"},
      {"dots.recovering", marker_json(".."), "marker {} names a file outside its folder"},
      {"v2.recovering", marker_json("mix.wav", "wav", 1, "pcm16", 0, 2), "marker {} has unsupported version 2"},
      {"ogg.recovering", marker_json("mix.ogg", "ogg"), "marker {} names an unknown format `ogg`"},
      {"big.recovering", std::string(16385, ' '), "{} is not a recording marker"},
      {"missing.recovering", R"({"version":1,"audioFile":"m.wav","format":"wav","sampleFormat":"pcm16","mp3BitrateKbps":0})",
       "marker {} is not valid: missing field `startedUnixS`"},
      {"twice.recovering", R"({"version":1,"version":1})", "marker {} is not valid: duplicate field `version`"},
      {"pcm8.recovering", marker_json("m.wav", "wav", 1, "pcm8"),
       "marker {} is not valid: unknown variant `pcm8`, expected one of `pcm16`, `pcm24`, `float32`"},
      {"latin.recovering", "\xff", "cannot read marker {}: stream did not contain valid UTF-8"},
      {"upper.Recovering", marker_json("m.wav"), "{} is not a .recovering marker"},
  };
  for (const Case& c : cases) put_file(dir / c.file, c.content);
  // The single good marker ends in a newline, which the reader has to accept. Its audio name says
  // .wav and its format flac, and that difference alone does not make it bad.
  put_file(dir / "good.recovering", marker_json("good.wav", "flac", 5, "pcm24") + "\n");
  // A folder may carry the marker suffix too. It must be refused when read directly and skipped
  // when listing.
  fs::create_directory(dir / "folder.recovering");

  for (const Case& c : cases) {
    const fs::path p = dir / c.file;
    auto m = read_marker(p);
    ASSERT_FALSE(m) << c.file;
    std::string expected = c.error;
    // Replaces the two characters {} with the quoted path; a row without the placeholder would
    // make replace throw.
    expected.replace(expected.find("{}"), 2, q(p));
    // Only the beginning is compared, so the reader may add details, such as a position in the
    // JSON, after the expected text.
    EXPECT_EQ(m.error().substr(0, expected.size()), expected) << c.file;
  }
  EXPECT_EQ(read_marker(dir / "gone.recovering").error(),
            "cannot read marker " + q(dir / "gone.recovering") + ": No such file or directory");
  EXPECT_EQ(read_marker(dir / "folder.recovering").error(), q(dir / "folder.recovering") + " is not a recording marker");

  const auto list = list_recoverable(dir.path);
  ASSERT_TRUE(list);
  // The bad markers and the folder are skipped without failing the whole listing, so one damaged
  // file cannot hide the other recordings. A folder that does not exist is an error, as checked
  // below.
  ASSERT_EQ(list.value().size(), 1u);
  const RecoverableRecording& good = list.value()[0];
  EXPECT_EQ(good.format, "flac");
  EXPECT_EQ(good.started_unix_s, 5u);
  // The audio named by this marker was not created, so there is nothing to work out a duration
  // from.
  EXPECT_FALSE(good.duration_s);

  const auto missing = list_recoverable(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(io_kind(missing.error()), IoKind::NotFound);
}

TEST(RecoveryMarker, DescribesAndSortsWhatWasLeftBehind) {
  TempDir dir("kavrel-rec");
  // The files are created out of order on purpose. The list sorts by start time, so z with 3 comes
  // first, and then by path, so a comes before b although both started at 7.
  put_file(dir / "b.recovering", marker_json("b.mp3", "mp3", 7, "pcm24", 320));
  put_file(dir / "b.mp3", std::string(2400000, '\0'));
  put_file(dir / "a.recovering", marker_json("a.wav", "wav", 7));
  put_file(dir / "z.recovering", marker_json("z.flac", "flac", 3));
  const auto list = list_recoverable(dir.path).value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].marker_path, (dir / "z.recovering").string());
  EXPECT_EQ(list[1].marker_path, (dir / "a.recovering").string());
  EXPECT_EQ(list[2].marker_path, (dir / "b.recovering").string());
  // The file holds only zero bytes and no MP3 frames, so the duration can come only from the size
  // and the marker's bitrate: 2,400,000 bytes × 8 / 320,000 bits per second = 60 s.
  EXPECT_EQ(list[2].duration_s.value_or(-1), 60.0);
  EXPECT_TRUE(list[2].audio_exists);
  EXPECT_EQ(list[2].bytes, 2400000u);

  // A WAV whose audio is missing: listed, not finalisable, dismissable.
  const RecoverableRecording& a = list[1];
  EXPECT_FALSE(a.audio_exists);
  EXPECT_EQ(a.bytes, 0u);
  EXPECT_FALSE(a.duration_s);
  contracts::json::Writer w;
  a.write_json(w);
  // An unknown duration is written as null, while unknown frame counts, size and sample rate are
  // written as 0.
  EXPECT_EQ(w.str(), R"({"audioExists":false,"audioPath":")" + (dir / "a.wav").string() +
                         R"(","bytes":0,"durationS":null,"format":"wav","framesOnDisk":0,"markerPath":")" +
                         (dir / "a.recovering").string() +
                         R"(","playableFrames":0,"sampleRate":0,"startedUnixS":7})");
  EXPECT_EQ(finalize_recovered(dir / "a.recovering").error(),
            "recording " + q(dir / "a.wav") + " is not readable: No such file or directory");
  // A failed finalise keeps the marker, so the recording stays listed and can still be dismissed.
  EXPECT_TRUE(fs::exists(dir / "a.recovering"));
  EXPECT_FALSE(dismiss_recovered(dir / "a.recovering"));
  EXPECT_FALSE(fs::exists(dir / "a.recovering"));
  // Unlike remove_marker, dismissing a marker that is already gone is reported as an error.
  EXPECT_EQ(dismiss_recovered(dir / "a.recovering").value_or(""),
            "cannot read marker " + q(dir / "a.recovering") + ": No such file or directory");

  // MP3 and FLAC audio is never changed by a finalise.
  auto done = finalize_recovered(dir / "b.recovering");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(fs::file_size(dir / "b.mp3"), 2400000u);
  EXPECT_FALSE(fs::exists(dir / "b.recovering"));
}

// A pipe the child writes one byte to at each step it reaches.
struct Signal {
  // Index 0 is the read end and index 1 the write end. The pipe must exist before the fork so that
  // both processes share it.
  int fds[2];
  // A fatal gtest assertion cannot be used in a constructor, hence the non-fatal form.
  Signal() { EXPECT_EQ(::pipe(fds), 0); }
  ~Signal() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // The negation and the cast silence the compiler's warning about the ignored result of write.
  void post() const { (void)!::write(fds[1], "x", 1); }
  // Blocks until a byte arrives, so the parent goes on only after the child has reached its post.
  bool wait() const {
    char c;
    return ::read(fds[0], &c, 1) == 1;
  }
};

// Starts a take in a child process: marker, file, checkpoints, then frames that were never
// checkpointed; the child waits to be killed.
pid_t child_take(const fs::path& audio, SampleFormat format, const Signal& ready) {
  // Only the parent returns from this function. The child stays in it until it exits or is killed,
  // so it does not run on into the parent's test code.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  RecordingOptions options{audio, RecordingFormat::Wav, format};
  // The marker comes before the audio file. A kill between the two leaves a marker without audio,
  // which can be listed and dismissed; the other order could leave audio that no marker points to.
  auto marker = create_marker(audio, options);
  auto sink = open_new_file_sink(audio);
  // _exit skips destructors and exit handlers, so a failing child does not delete the parent's
  // temporary folder or run gtest's shutdown. The codes 2 to 5 tell which step failed.
  if (!marker || !sink) ::_exit(2);
  auto w = WavStreamWriter::create(std::move(sink.value()), 44100, format);
  if (!w) ::_exit(3);
  const auto block = sine(4410, 44100);
  // Each block is 4410 frames, or 0.1 s. Three are written and checkpointed, so the header vouches
  // for 13230 frames.
  for (int i = 0; i < 3; ++i)
    if (!w.value()->write_frames(block) || !w.value()->checkpoint()) ::_exit(4);
  if (!w.value()->write_frames(block)) ::_exit(5);  // on disk, not in the header
  // Posted only after the fourth block is written, so the parent finds the same file contents on
  // each run.
  ready.post();
  // pause returns after a handled signal, so it is called in a loop. The marker and the writer
  // stay alive until the kill.
  for (;;) ::pause();
}

TEST(RecoveryMarker, TakeKilledMidWriteIsListedAndFinalised) {
  TempDir dir("kavrel-rec");
  // Each sample format has its own frame size and its own file names, so the rounds do not disturb
  // each other in the shared folder.
  for (SampleFormat format : {SampleFormat::Pcm16, SampleFormat::Pcm24, SampleFormat::Float32}) {
    const std::string name = std::string(contracts::to_text(format));
    const fs::path audio = dir / (name + ".wav");
    const fs::path marker = dir / (name + ".recovering");
    // A new pipe for each round, so a byte from an earlier child cannot be taken for this one's.
    const Signal ready;
    const pid_t pid = child_take(audio, format, ready);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ready.wait());

    // While the writer lives, its lock keeps the take out of reach.
    EXPECT_EQ(find(list_recoverable(dir.path).value(), marker), nullptr);
    // The marker was created in the child, so this process has no record of it in memory. The
    // refusal has to work across processes.
    EXPECT_EQ(dismiss_recovered(marker).value_or(""), "this recording is still in progress");
    EXPECT_EQ(finalize_recovered(marker).error(), "this recording is still in progress");

    ::kill(pid, SIGKILL);
    // Waiting for the child makes sure that it is gone and its lock released before the folder is
    // listed again. Without this the listing could still see the take as running.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A frame cut short by the kill.
    {
      // Three bytes are less than one frame in each of the formats. The inner scope closes the
      // stream, so the bytes are in the file before it is listed.
      std::ofstream tail(audio, std::ios::binary | std::ios::app);
      tail.write("\x01\x02\x03", 3);
    }
    const std::uint64_t block = bytes_per_frame(format);
    const auto listed = list_recoverable(dir.path).value();
    const RecoverableRecording* r = find(listed, marker);
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(r->sample_rate, 44100u);
    // Playable frames are those the header declares, 3 × 4410 = 13230. Frames on disk are the
    // whole frames found in the file, 4 × 4410 = 17640, while bytes also counts the three stray
    // ones.
    EXPECT_EQ(r->playable_frames, 3u * 4410u) << name;
    EXPECT_EQ(r->frames_on_disk, 4u * 4410u) << name;
    EXPECT_EQ(r->bytes, wav::header_len(format) + 4 * 4410 * block + 3);
    // The duration follows the frames on disk, 17640 / 44100 = 0.4 s, and not the 0.3 s that the
    // header declares.
    EXPECT_DOUBLE_EQ(r->duration_s.value_or(0), 0.4);

    auto done = finalize_recovered(marker);
    ASSERT_TRUE(done) << done.error();
    // Finalising raises the header's count to the frames on disk, so the block that was never
    // checkpointed is kept.
    EXPECT_EQ(done->playable_frames, done->frames_on_disk);
    EXPECT_EQ(done->frames_on_disk, 4u * 4410u);
    // The three stray bytes are cut off, leaving the header and whole frames.
    EXPECT_EQ(fs::file_size(audio), wav::header_len(format) + 4 * 4410 * block);
    EXPECT_FALSE(fs::exists(marker));
    // ffprobe reads the repaired header independently of the project's own code. For WAV its
    // duration_ts counts samples per channel, which is the frame count.
    EXPECT_EQ(ffprobe_stream(audio, "duration_ts"), std::to_string(done->frames_on_disk)) << name;
  }
}

TEST(RecoveryMarker, FinaliseLeavesForeignAndLinkedFilesUntouched) {
  TempDir dir("kavrel-rec");
  // A mono WAV and a plain 44-byte-header stereo WAV from sox: not our layouts.
  ASSERT_EQ(test_support::run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", (dir / "mono.wav").string(), "synth", "0.1", "sine", "440"}).status, 0);
  // Rate, channels and sample size are what a recording could have, so only the header layout
  // tells this file apart.
  ASSERT_EQ(test_support::run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "plain.wav").string(), "synth", "0.1", "sine", "440"}).status, 0);
  for (const char* stem : {"mono", "plain"}) {
    const fs::path audio = dir / (std::string(stem) + ".wav");
    const fs::path marker = dir / (std::string(stem) + ".recovering");
    put_file(marker, marker_json(audio.filename().string()));
    // The bytes are read before and after, because an error message alone would not prove that the
    // file was left as it was.
    const auto before = file_bytes(audio);
    EXPECT_EQ(finalize_recovered(marker).error(),
              q(audio) + " does not have a recording header this app wrote; left untouched");
    EXPECT_EQ(file_bytes(audio), before);
    EXPECT_TRUE(fs::exists(marker));
  }

  // A link to one of our recordings, one frame cut short: refused, the target keeps its bytes.
  write_wav_file(dir / "real.wav", 44100, SampleFormat::Pcm16, 100);
  {
    // The stray byte gives a repair something to cut off. Had the link been followed, the target
    // would have changed and the comparison below would fail.
    std::ofstream tail(dir / "real.wav", std::ios::binary | std::ios::app);
    tail.write("\x01", 1);
  }
  // The target is relative and resolves inside the temporary folder, where the link lies.
  fs::create_symlink("real.wav", dir / "link.wav");
  put_file(dir / "link.recovering", marker_json("link.wav"));
  const auto before = file_bytes(dir / "real.wav");
  auto refused = finalize_recovered(dir / "link.recovering");
  ASSERT_FALSE(refused);
  // rfind with position 0 tests for a prefix. The system's own reason follows the colon and is
  // left open.
  EXPECT_EQ(refused.error().rfind("could not complete the header of " + q(dir / "link.wav") + ": ", 0), 0u)
      << refused.error();
  EXPECT_EQ(file_bytes(dir / "real.wav"), before);
  EXPECT_TRUE(fs::exists(dir / "link.recovering"));

  // A folder in place of the audio gets its own message, different from the one for a missing
  // file.
  fs::create_directory(dir / "dir.wav");
  put_file(dir / "dir.recovering", marker_json("dir.wav"));
  EXPECT_EQ(finalize_recovered(dir / "dir.recovering").error(), "recording " + q(dir / "dir.wav") + " is not a file");
}

TEST(RecoveryMarker, FullDiskIsSalvagedIntoAReadableFile) {
  TempDir dir("kavrel-rec");
  const fs::path audio = dir / "full.wav";
  auto file = open_new_file_sink(audio);
  ASSERT_TRUE(file);
  // Room for the header, 1000 frames and 5 bytes of the next one.
  auto w = WavStreamWriter::create(std::make_unique<FullDiskSink>(std::move(file.value()), 80 + 6 * 1000 + 5), 48000,
                                   SampleFormat::Pcm24);
  ASSERT_TRUE(w);
  // 2000 frames need 12000 bytes, but only 6005 are left after the 80-byte header, so the write
  // must stop in the middle of frame 1001.
  const auto audio_frames = sine(2000, 48000);
  const IoStatus s = w.value()->write_frames(audio_frames);
  ASSERT_FALSE(s);
  EXPECT_EQ(io_kind(s.error()), IoKind::StorageFull);
  // After the failed write, salvage drops the 5 bytes of the cut frame and makes the header agree
  // with the 1000 whole ones. It has to manage this while the disk is still full.
  ASSERT_TRUE(w.value()->salvage());
  EXPECT_EQ(w.value()->frames_in_file(), 1000u);
  // Destroys the writer before the file is measured and probed, so the checks see what a finished
  // take leaves behind.
  w.value().reset();
  EXPECT_EQ(fs::file_size(audio), 80u + 6000u);
  EXPECT_EQ(ffprobe_stream(audio, "duration_ts"), "1000");
  EXPECT_EQ(ffprobe_stream(audio, "codec_name"), "pcm_s24le");
}

}  // namespace
}  // namespace kavrel::recording_test

namespace kavrel::recording_test {
namespace {

// In an strace log of one process: the file opened with `flags` whose name ends in `name` is
// (optionally) fsynced, and the next file opened is its folder, which is fsynced.
bool synced_with_folder(const std::string& log, const std::string& name, const std::string& flags, bool file_sync) {
  // Walks the log once, moving to the next step only when the awaited call appears. It returns
  // true at the folder's fsync and false when the log ends first or another file is opened in the
  // folder's place.
  std::istringstream in(log);
  std::string line, folder, fd, dir_fd;
  enum { kOpen, kFileSync, kFolderOpen, kFolderSync } step = kOpen;
  // strace ends a line with "= " and the returned value, so an open that ends in "= 7" gives the
  // text 7, which is later looked for as fsync(7).
  auto result_of = [](const std::string& l) { return l.substr(l.rfind("= ") + 2); };
  while (std::getline(in, line)) {
    switch (step) {
      case kOpen:
        // The flags are matched as a beginning, so more of them may follow in the log. Failed
        // opens are skipped, because a refused second attempt on the same name has nothing to
        // sync.
        if (line.find(name + "\", " + flags) != std::string::npos && line.find(") = -1") == std::string::npos) {
          const std::size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1);
          folder = fs::path(line.substr(q1 + 1, q2 - q1 - 1)).parent_path().string();
          fd = result_of(line);
          step = file_sync ? kFileSync : kFolderOpen;
        }
        break;
      case kFileSync:
        // Other calls in between are passed over here; only the fsync of the remembered descriptor
        // counts.
        if (line.rfind("fsync(" + fd + ")", 0) == 0) step = kFolderOpen;
        break;
      case kFolderOpen:
        // From here the order is strict: fsync lines are ignored, but the very next openat must be
        // the folder itself, opened as a directory.
        if (line.rfind("openat(", 0) != 0) break;
        if (line.find("\"" + folder + "\", ") == std::string::npos || line.find("O_DIRECTORY") == std::string::npos)
          return false;
        dir_fd = result_of(line);
        step = kFolderSync;
        break;
      case kFolderSync:
        if (line.rfind("fsync(" + dir_fd + ")", 0) == 0) return true;
        break;
    }
  }
  // The log ended before the folder was synced. A new name can be lost in a power cut if its
  // folder is not synced, even when the file's own data is safe.
  return false;
}

// Leak checking does not work under ptrace, so the traced run goes without it.
TEST(RecoveryMarker, CreatedAndRepairedFilesReachStorageWithTheirFolder) {
  TempDir dir("kavrel-rec");
  const fs::path log = dir / "trace.log";
  // Runs this same test binary again under strace. The link is resolved first, since /proc/self in
  // the new process would mean that process. The filter leaves this test out, so it does not start
  // itself again. Without the -f option strace does not follow the forked child, so the log holds
  // the parent's calls.
  const auto r = test_support::run(
      {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-e", "trace=openat,fsync", "-o", log.string(), fs::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=RecoveryMarker.GuardsTheRunningTakeUntilRemoved:RecoveryMarker.TakeKilledMidWriteIsListedAndFinalised:"
       "Sidecar.NeverOverwritesAndWarnsInstead:FileSink.CreatesOnlyNewFilesAndKeepsThePosition"});
  // A non-zero status can mean a failed inner test or a missing tool, so the output is shown.
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string text = file_text(log);
  EXPECT_TRUE(synced_with_folder(text, "mix-2.recovering", "O_WRONLY|O_CREAT|O_EXCL", true));
  // For new audio only the folder entry is checked, with no fsync of the file itself required
  // first.
  EXPECT_TRUE(synced_with_folder(text, "new.wav", "O_RDWR|O_CREAT|O_EXCL", false));
  EXPECT_TRUE(synced_with_folder(text, "set.wav.cue", "O_WRONLY|O_CREAT|O_EXCL", true));
  // This is the repair of the killed take, which reopens existing audio. O_NOFOLLOW in the flags
  // makes the open fail on a symbolic link.
  EXPECT_TRUE(synced_with_folder(text, "pcm16.wav", "O_RDWR|O_NONBLOCK|O_NOFOLLOW", true));
}

}  // namespace
}  // namespace kavrel::recording_test

#include "kavrel/engine.h"

namespace kavrel::recording_test {
namespace {

// Copies the text before handing it back to the engine, which must free what it allocated. A null
// becomes <null>, so a test can tell it from an empty string.
std::string take_text(char* text) {
  std::string out = text ? text : "<null>";
  kavrel_engine_free_string(text);
  return out;
}

TEST(RecoveryExports, ListDismissAndFinaliseThroughTheCInterface) {
  TempDir dir("kavrel-rec");
  put_file(dir / "a.recovering", marker_json("a.flac", "flac", 9));
  put_file(dir / "b.recovering", marker_json("b.wav", "wav", 10));
  write_wav_file(dir / "b.wav", 48000, SampleFormat::Pcm16, 480);
  const std::string b = (dir / "b.recovering").string();

  // A null path or one that is not UTF-8 gives a null result. A folder that cannot be listed gives
  // JSON with an error and an empty list.
  EXPECT_EQ(take_text(kavrel_engine_recording_recover_list(nullptr)), "<null>");
  EXPECT_EQ(take_text(kavrel_engine_recording_recover_list("\xff")), "<null>");
  const std::string missing = take_text(kavrel_engine_recording_recover_list((dir / "none").c_str()));
  EXPECT_EQ(missing.rfind(R"({"error":")", 0), 0u) << missing;
  EXPECT_NE(missing.find(R"(,"recordings":[]})"), std::string::npos) << missing;

  const std::string listed = take_text(kavrel_engine_recording_recover_list(dir.path.c_str()));
  // The marker of a started at 9 and that of b at 10, so a, which has no audio, comes first.
  EXPECT_EQ(listed.rfind(R"({"error":null,"recordings":[{"audioExists":false,)", 0), 0u) << listed;
  // 480 frames at 48000 Hz are 0.01 s.
  EXPECT_NE(listed.find(R"("durationS":0.01,"format":"wav","framesOnDisk":480,"markerPath":")" + b + "\""),
            std::string::npos)
      << listed;

  // The return codes are -1 for a null path, -2 when the dismissal fails and 0 when the marker was
  // removed.
  EXPECT_EQ(kavrel_engine_recording_recover_dismiss(nullptr), -1);
  EXPECT_EQ(kavrel_engine_recording_recover_dismiss("\xff.recovering"), -2);
  EXPECT_EQ(kavrel_engine_recording_recover_dismiss((dir / "gone.recovering").c_str()), -2);
  EXPECT_EQ(kavrel_engine_recording_recover_dismiss((dir / "a.recovering").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir / "a.recovering"));

  EXPECT_EQ(take_text(kavrel_engine_recording_recover_finalize(nullptr)), "<null>");
  // This relies on the dismissal above, which already removed the marker of a. A refusal is
  // returned as JSON with ok false and no recording.
  const std::string refused = take_text(kavrel_engine_recording_recover_finalize((dir / "a.recovering").c_str()));
  EXPECT_EQ(refused, R"({"error":"cannot read marker `)" + (dir / "a.recovering").string() +
                         R"(`: No such file or directory","ok":false,"recording":null})");
  const std::string done = take_text(kavrel_engine_recording_recover_finalize(b.c_str()));
  EXPECT_EQ(done.rfind(R"({"error":null,"ok":true,"recording":{"audioExists":true,)", 0), 0u) << done;
  EXPECT_FALSE(fs::exists(b));
}

}  // namespace
}  // namespace kavrel::recording_test
