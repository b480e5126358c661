// The tag scanner against files made and tagged by outside tools (sox, lame, flac, ffmpeg,
// mutagen), the tag rules on bytes in memory, hand-made files for the structural edge cases, and
// damaged files that must neither crash nor keep a descriptor open.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <atomic>
#include <random>
#include <thread>

#include "../library_tool_run.h"
#include "../../native_bindings/test_registry.h"
#include "../test_music_root.h"
#include "library/discovery/audio_tag_scanner.h"

using namespace kavrel::app;
using json = nlohmann::json;

namespace audio_tag_scanner_test {

// Values go through int and are cut back to one byte, so callers can pass char(0xFF): it arrives
// as -1 and is stored as 0xFF again. Taking ints also lets 0 and char values stand in one list.
QByteArray raw(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out += char(v);
  return out;
}

// Built from the array's own pointer and length, so the array has to stay alive and unchanged
// while the result is in use. A temporary passed in lives only to the end of the full expression.
AudioTagScanner::Bytes bytesOf(const QByteArray& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())};
}

// The conversion to char keeps the low eight bits of each shift, so no masks are needed: 441000 is
// 0x0006BAA8 and gives 00 06 BA A8.
QByteArray be32(std::uint32_t v) {
  return raw({char(v >> 24), char(v >> 16), char(v >> 8), char(v)});
}
QByteArray le32(std::uint32_t v) {
  return raw({char(v), char(v >> 8), char(v >> 16), char(v >> 24)});
}
// ID3v2 sizes carry seven bits a byte with the top bit clear: 257 becomes 00 00 02 01, where be32
// would give 00 00 01 01. Bits above the 28th are dropped, so bodies must stay below 256 MiB.
QByteArray syncsafe(std::uint32_t v) {
  return raw({char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)});
}

// One ID3v2 frame of the given version (2, 3 or 4).
QByteArray frame(int version, const char* id, const QByteArray& payload) {
  // Version 2 has a six-byte frame header: a three-letter id and a three-byte plain size, with no
  // flags.
  if (version == 2) {
    const auto n = std::uint32_t(payload.size());
    return QByteArray(id, 3) + raw({char(n >> 16), char(n >> 8), char(n)}) + payload;
  }
  // Versions 3 and 4 share a ten-byte header with two flag bytes, left zero here; only version 4
  // writes the size syncsafe. Below 128 bytes both size forms give the same bytes, so short
  // payloads do not tell the two readings apart.
  return QByteArray(id, 4) + (version == 4 ? syncsafe(std::uint32_t(payload.size())) : be32(std::uint32_t(payload.size()))) +
         QByteArray(2, '\0') + payload;
}
// The first byte of a text frame names its encoding: 3 is UTF-8, and 0, in the helpers below, is
// Latin-1.
QByteArray utf8Text(const QString& s) { return QByteArray(1, '\3') + s.toUtf8(); }
QByteArray latinText(const QByteArray& s) { return QByteArray(1, '\0') + s; }
// The zero after the description ends it; what follows is the value up to the end of the frame,
// with no terminator of its own.
QByteArray txxx(const QByteArray& description, const QByteArray& value) {
  return QByteArray(1, '\0') + description + QByteArray(1, '\0') + value;
}
// An address ended by a zero, the rating byte, then a four-byte play counter of 1. The rating is
// found only by walking past the address, whose length varies.
QByteArray popm(int value) { return QByteArray("me@example.org") + QByteArray(1, '\0') + QByteArray(1, char(value)) + be32(1); }

// The size in the header counts the extended header and the frames but not the ten header bytes.
// Flag 0x40 announces an extended header, so a caller that passes one has to set that flag as
// well.
QByteArray id3Tag(int version, const QByteArray& frames, int flags = 0, const QByteArray& extended = {}) {
  const QByteArray body = extended + frames;
  return QByteArray("ID3") + char(version) + '\0' + char(flags) + syncsafe(std::uint32_t(body.size())) + body;
}

AudioHeaderProbeResult parseId3(const QByteArray& tag) { return AudioTagScanner::_parseId3v2Bytes(bytesOf(tag)); }

// A 128 kbit/s, 44.1 kHz MPEG-1 Layer III header (417 bytes a frame); mono when asked.
QByteArray mpegHeader(bool mono = false) { return raw({char(0xFF), char(0xFB), char(0x90), char(mono ? 0xC4 : 0x44)}); }

// A failed check returns from this helper alone: the failure is recorded, but the calling test
// goes on. The file is closed on return, so a probe that follows sees all its bytes. Truncating
// matters because several tests write one name again and again with shorter contents.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
  QCOMPARE(f.write(bytes), bytes.size());
}

// Linux only. The number has meaning only against another count taken the same way, so that
// whatever the listing itself holds open cancels out.
int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }

// An unset field leaves its key out instead of writing null. Comparing the whole object with the
// expected one therefore fails on a surplus tag as well as on a missing or wrong one.
json asJson(const AudioHeaderProbeResult& r) {
  json out = json::object();
  if (r.durationS) out["durationS"] = *r.durationS;
  if (r.title) out["title"] = r.title->toStdString();
  if (r.artist) out["artist"] = r.artist->toStdString();
  if (r.album) out["album"] = r.album->toStdString();
  if (r.genre) out["genre"] = r.genre->toStdString();
  if (r.bpm) out["bpm"] = *r.bpm;
  if (r.musicalKey) out["musicalKey"] = r.musicalKey->toStdString();
  if (r.rating) out["rating"] = *r.rating;
  return out;
}

// Ogg page with a granule position and the given payload (no checksum: the scanner reads none).
QByteArray oggPage(std::uint64_t granule, const QByteArray& payload) {
  // The page is built in the order of the Ogg header: capture pattern, version, flags, granule,
  // serial number, sequence number, checksum, segment count, segment table, payload.
  QByteArray page("OggS");
  page += '\0';
  page += '\0';
  // Low half first, which makes one 64-bit little-endian number: 96000 fills the first four bytes
  // and leaves the last four zero, while std::uint64_t(-1) gives eight bytes of 0xFF.
  page += le32(std::uint32_t(granule)) + le32(std::uint32_t(granule >> 32));
  page += le32(1) + le32(0) + le32(0);
  // One segment holds the whole payload, so its length has to stay below 255: a lacing value of
  // 255 would mean that the packet goes on, and larger sizes would wrap in the char. The longest
  // payload used here, the comment packet, is 70 bytes.
  page += char(1);
  page += char(payload.size());
  return page + payload;
}

// An atom's size includes its own eight header bytes, so an empty payload gives 8. The type is
// taken as exactly four bytes, which lets it hold 0xA9.
QByteArray atom(const char* type, const QByteArray& payload) { return be32(std::uint32_t(payload.size() + 8)) + QByteArray(type, 4) + payload; }
// The payload starts with a type code (1 marks UTF-8 text, 0 is used here for the binary genre
// number) and four locale bytes; the value follows them.
QByteArray mp4Data(std::uint32_t type, const QByteArray& value) { return atom("data", be32(type) + be32(0) + value); }
// The version 0 layout: version and flags, two times, then the time scale and the duration, all 32
// bits wide. The length in seconds is duration / timescale, so mvhd(600, 1500) means 2.5 s.
QByteArray mvhd(std::uint32_t timescale, std::uint32_t duration) {
  return atom("mvhd", QByteArray(4, '\0') + be32(0) + be32(0) + be32(timescale) + be32(duration) + QByteArray(80, '\0'));
}
// The tags sit at moov/udta/meta/ilst. The meta atom carries four version and flag bytes before
// its children, so a walk that starts right at its payload would be four bytes off. Every file
// made here lasts 5000 / 1000 = 5 s.
QByteArray mp4File(const QByteArray& ilstItems, const QByteArray& moovExtra = {}) {
  const QByteArray meta = atom("meta", QByteArray(4, '\0') + atom("hdlr", QByteArray(25, '\0')) + atom("ilst", ilstItems));
  return atom("ftyp", QByteArray("M4A ") + be32(0)) + atom("moov", mvhd(1000, 5000) + moovExtra + atom("udta", meta));
}

// The declared and the real length of the data are separate arguments, so a test can make the data
// chunk's header claim more than the file holds. The RIFF size is always that of the bytes
// written.
QByteArray wavFile(std::uint16_t channels, std::uint32_t rate, std::uint32_t byteRate, std::uint16_t bits,
                   std::uint32_t declaredData, int actualData) {
  // Format code 1 is PCM. The block size is channels * bits / 8, so 16-bit stereo gives 4 bytes;
  // it is written as a single byte plus a zero and has to stay below 256.
  QByteArray fmt = raw({char(1), 0, char(channels), char(channels >> 8)}) + le32(rate) + le32(byteRate) +
                   raw({char(channels * bits / 8), 0, char(bits), char(bits >> 8)});
  QByteArray body = QByteArray("WAVE") + "fmt " + le32(16) + fmt + "data" + le32(declaredData) + QByteArray(actualData, '\0');
  return QByteArray("RIFF") + le32(std::uint32_t(body.size())) + body;
}

}  // namespace audio_tag_scanner_test

using namespace audio_tag_scanner_test;

// initTestCase runs first and fills the one folder that all the tests share. Files that a test
// writes stay there, so names must not clash with the fixtures, and
// damagedFilesNeitherCrashNorLeak also picks up what earlier tests left behind.
class AudioTagScannerTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> dir_;
  // Printed by the fixture script as a list. Each entry has "file", "expect" with the tags as
  // asJson writes them, and "duration", which is null or a pair of seconds and tolerance.
  json manifest_;

  QString file(const QString& name) const { return dir_->filePath(name); }

 private slots:
  void initTestCase() {
    dir_ = kavrel::app::test::testMusicDir();
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(KAVREL_TEST_SOURCE_DIR "/discovery/make_fixtures.py"), dir_->path()});
    QVERIFY(p.waitForFinished(120000));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardError().constData());
    manifest_ = json::parse(p.readAllStandardOutput().toStdString());
    // Pins the number of fixtures: the tests that loop over the manifest would pass without
    // checking anything if it came back empty.
    QCOMPARE(manifest_.size(), std::size_t(9));
  }

  // Every container: the tags mutagen reads back, no others, and the reference duration.
  void fixturesMatchOutsideReaders() {
    for (const json& entry : manifest_) {
      const QString name = QString::fromStdString(entry["file"].get<std::string>());
      json got = asJson(AudioTagScanner::probeFile(file(name)));
      // The duration is taken out before the comparison because it is allowed a tolerance, while
      // the tags have to match exactly.
      const std::optional<double> duration = got.contains("durationS") ? std::optional(got["durationS"].get<double>()) : std::nullopt;
      got.erase("durationS");
      QVERIFY2(got == entry["expect"], qPrintable(name + QStringLiteral(": ") + QString::fromStdString(got.dump()) +
                                                   QStringLiteral(" != ") + QString::fromStdString(entry["expect"].dump())));
      // Null means that the scanner must report no duration at all. The skip also keeps the
      // indexing below away from a null value.
      if (entry["duration"].is_null()) {
        QVERIFY2(!duration, qPrintable(name));
        continue;
      }
      QVERIFY2(duration, qPrintable(name));
      const double want = entry["duration"][0].get<double>(), tolerance = entry["duration"][1].get<double>();
      QVERIFY2(std::abs(*duration - want) <= tolerance,
               qPrintable(QStringLiteral("%1: %2 s, want %3 +- %4").arg(name).arg(*duration, 0, 'f', 6).arg(want, 0, 'f', 6).arg(tolerance)));
    }
  }

  void probeToolPrintsSetFieldsInFieldOrder() {
    const auto run = kavrel::app::test::runTool(dir_->path(), {QStringLiteral("probe"), file(QStringLiteral("cbr.mp3"))});
    QCOMPARE(run.code, 0);
    // Keys are gathered in a vector so that their order is compared too, not just their presence.
    std::vector<std::string> keys;
    for (const auto& item : run.out.items()) keys.push_back(item.key());
    QCOMPARE(keys, (std::vector<std::string>{"durationS", "title", "artist", "album", "genre", "bpm", "musicalKey", "rating"}));
    const auto ogg = kavrel::app::test::runTool(dir_->path(), {QStringLiteral("probe"), file(QStringLiteral("tone.ogg"))});
    // An unset field must be absent from the output, not written as null. A missing file is no
    // error to the tool: it prints an empty object. A missing argument is one, with exit code 2.
    QCOMPARE(ogg.out.contains("album"), false);
    QCOMPARE(ogg.out.contains("rating"), false);
    QCOMPARE(kavrel::app::test::runTool(dir_->path(), {QStringLiteral("probe"), file(QStringLiteral("missing.mp3"))}).out.dump(),
             std::string("{}"));
    QCOMPARE(kavrel::app::test::runTool(dir_->path(), {QStringLiteral("probe")}).code, 2);
  }

  void genreTags() {
    // A number, bare or in brackets, is looked up in the ID3v1 genre list, and text after the
    // brackets wins over it: "(17)(31)Trance" gives Trance. 12 and numbers from 148 up give
    // nothing, even one too long for an integer. "(1234)" has too many digits for a reference and
    // stays as text. Parts split by a zero are joined with " | "; blank parts drop out, repeated
    // ones stay.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral("(17)"), QStringLiteral("Rock")},
        {QStringLiteral("(17)Rock"), QStringLiteral("Rock")},
        {QStringLiteral("(17)(31)"), QStringLiteral("Rock")},
        {QStringLiteral("(17)(31)Trance"), QStringLiteral("Trance")},
        {QStringLiteral("17"), QStringLiteral("Rock")},
        {QStringLiteral("Techno") + QChar(u'\0') + QStringLiteral("House"), QStringLiteral("Techno | House")},
        {QStringLiteral("House") + QChar(u'\0') + QStringLiteral(" ") + QChar(u'\0') + QStringLiteral("House"), QStringLiteral("House | House")},
        {QStringLiteral("(12)"), std::nullopt},
        {QStringLiteral("12"), std::nullopt},
        {QStringLiteral("200"), std::nullopt},
        {QStringLiteral("(200)"), std::nullopt},
        {QStringLiteral("99999999999999999999999"), std::nullopt},
        {QStringLiteral("Deep House"), QStringLiteral("Deep House")},
        {QStringLiteral("  (1234)x "), QStringLiteral("(1234)x")},
        {QStringLiteral("40"), QStringLiteral("AlternRock")},
        {QStringLiteral("127"), QStringLiteral("Drum & Bass")},
        {QStringLiteral("147"), QStringLiteral("Synthpop")},
        {QStringLiteral("148"), std::nullopt},
        {QStringLiteral("0"), QStringLiteral("Blues")},
        {QStringLiteral(""), std::nullopt},
    };
    // Optionals are compared, so an empty string returned where no genre is expected fails too.
    for (const auto& [raw, want] : cases) QVERIFY2(AudioTagScanner::cleanGenreTag(raw) == want, qPrintable(raw));
    QVERIFY(!AudioTagScanner::cleanGenreTag(std::nullopt));
  }

  void ratingTexts() {
    // The size of the number chooses the scale. Up to 5 it counts stars, with fractions going up
    // (2.5 gives 3); up to 100 it is a percentage, so 80 / 20 = 4 and 5.5 still gives 1; up to 255
    // it follows the POPM bands, so 101 falls back to 2. Zero, negative numbers, 256 and words
    // give none.
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"4.5", 5}, {"0", std::nullopt}, {"80", 4}, {"100", 5}, {"128", 3}, {"255", 5}, {"256", std::nullopt},
        {"0.2", 1}, {"2.5", 3}, {"5", 5}, {"5.5", 1}, {" 3 ", 3}, {"-1", std::nullopt}, {"high", std::nullopt},
        {"101", 2}, {"242", 5}};
    for (const auto& [text, want] : cases)
      QVERIFY2(AudioTagScanner::_parseRatingValue(QString::fromLatin1(text)) == want, text);
  }

  void id3Frames() {
    // TPE1 wins over TPE2 in either order; the last TPE1 wins.
    QCOMPARE(parseId3(id3Tag(3, frame(3, "TPE2", utf8Text(QStringLiteral("Band"))) + frame(3, "TPE1", utf8Text(QStringLiteral("Solo"))))).artist,
             std::optional(QStringLiteral("Solo")));
    QCOMPARE(parseId3(id3Tag(3, frame(3, "TPE1", utf8Text(QStringLiteral("Solo"))) + frame(3, "TPE2", utf8Text(QStringLiteral("Band"))))).artist,
             std::optional(QStringLiteral("Solo")));
    // The third TPE1 holds only spaces and a zero. It counts as empty and must not wipe out "Two",
    // although the last artist otherwise wins.
    QCOMPARE(parseId3(id3Tag(4, frame(4, "TPE1", utf8Text(QStringLiteral("One"))) + frame(4, "TPE1", utf8Text(QStringLiteral("Two"))) +
                                    frame(4, "TPE1", utf8Text(QStringLiteral(" \0 ")))))
                 .artist,
             std::optional(QStringLiteral("Two")));
    // Tempo: the comma as decimal point in TBPM only; the first accepted value wins.
    QCOMPARE(parseId3(id3Tag(3, frame(3, "TBPM", latinText("128,5")))).bpm, std::optional(128.5));
    // 300 is out of range and is passed over without using up the field; 126 is then taken, and 90
    // comes too late.
    QCOMPARE(parseId3(id3Tag(3, frame(3, "TBPM", latinText("300")) + frame(3, "TBPM", latinText("126")) + frame(3, "TBPM", latinText("90")))).bpm,
             std::optional(126.0));
    QCOMPARE(parseId3(id3Tag(3, frame(3, "TXXX", txxx("BPM", "128,5")))).bpm, std::nullopt);
    // The description of a TXXX frame is matched without regard to case.
    QCOMPARE(parseId3(id3Tag(3, frame(3, "TXXX", txxx("tbpm", "128.5")))).bpm, std::optional(128.5));
    // POPM bands; a zero byte gives none and leaves room for a later one.
    const std::vector<std::pair<int, std::optional<int>>> popms = {{1, 1}, {53, 1}, {54, 2}, {118, 3}, {186, 4}, {242, 5}, {0, std::nullopt}};
    for (const auto& [byte, stars] : popms) QCOMPARE(parseId3(id3Tag(3, frame(3, "POPM", popm(byte)))).rating, stars);
    // 200 lies in the band from 186 to 241, hence four stars.
    QCOMPARE(parseId3(id3Tag(3, frame(3, "POPM", popm(0)) + frame(3, "POPM", popm(200)))).rating, std::optional(4));
    // A rating in a TXXX frame goes by the text rules, where 80 is a percentage and gives 4. As a
    // POPM byte, 80 would lie between 54 and 117 and give 2.
    QCOMPARE(parseId3(id3Tag(3, frame(3, "TXXX", txxx("Rating", "80")))).rating, std::optional(4));
    // Keys from TKEY or a TXXX key; genre through the genre rules.
    QCOMPARE(parseId3(id3Tag(3, frame(3, "TXXX", txxx("initial_key", "")) + frame(3, "TXXX", txxx("KEY", "5A")))).musicalKey,
             std::optional(QStringLiteral("5A")));
    // The first TCON comes to nothing under the genre rules, so it does not block the second.
    QCOMPARE(parseId3(id3Tag(3, frame(3, "TCON", latinText("(12)")) + frame(3, "TCON", latinText("(35)")))).genre, std::optional(QStringLiteral("House")));
    // The length of 13 takes in the literal's own terminator, so the payload ends in two zeros.
    // The empty parts they make must not add a separator, and "(35)" is looked up even as a second
    // part.
    QCOMPARE(parseId3(id3Tag(4, frame(4, "TCON", latinText(QByteArray("Techno\0(35)\0", 13))))).genre,
             std::optional(QStringLiteral("Techno | House")));

    // Version 2 frames, UTF-16 with and without a mark, Latin-1 that is not UTF-8.
    const QByteArray utf16le = QByteArray("\x01\xFF\xFE", 3) + QByteArray("T\0i\0t\0\0\0", 8);
    // Encoding 2 is big-endian UTF-16 without a byte order mark, so the order has to come from the
    // encoding byte alone. The length is given because the literal begins with a zero.
    const QByteArray utf16be = QByteArray("\x02", 1) + QByteArray("\0A\0r\0t", 6);
    // A lone 0xE9 at the end is not valid UTF-8, so the album comes out right only if encoding 0
    // is read as Latin-1.
    const AudioHeaderProbeResult v2 = parseId3(id3Tag(2, frame(2, "TT2", utf16le) + frame(2, "TP1", utf16be) + frame(2, "TAL", latinText("Caf\xE9"))));
    QCOMPARE(v2.title, std::optional(QStringLiteral("Tit")));
    QCOMPARE(v2.artist, std::optional(QStringLiteral("Art")));
    QCOMPARE(v2.album, std::optional(QStringLiteral("Caf\u00E9")));

    // Extended headers: a plain size in version 3, a syncsafe size that counts itself in 4.
    const QByteArray title = frame(3, "TIT2", utf8Text(QStringLiteral("Ext")));
    // Both headers say 6, but the first takes up 4 + 6 = 10 bytes and the second, whose size
    // includes itself, 4 + 2 = 6. Swapping the rules would start the frame walk four bytes off and
    // lose the title.
    QCOMPARE(parseId3(id3Tag(3, title, 0x40, be32(6) + QByteArray(6, '\0'))).title, std::optional(QStringLiteral("Ext")));
    QCOMPARE(parseId3(id3Tag(4, frame(4, "TIT2", utf8Text(QStringLiteral("Ext4"))), 0x40, syncsafe(6) + QByteArray(2, '\1'))).title,
             std::optional(QStringLiteral("Ext4")));

    // The walk stops at padding, at 256 frames and at a frame that runs past the tag.
    QCOMPARE(parseId3(id3Tag(3, QByteArray(20, '\0') + title)).title, std::nullopt);
    QByteArray many;
    // These frames are 12 bytes long (ten of header, two of payload). Behind 256 of them the title
    // is frame 257 and is not reached; mid(12) below takes one away, which makes the title frame
    // 256, the last one read.
    for (int i = 0; i < 256; ++i) many += frame(3, "TCOM", latinText("x"));
    QCOMPARE(parseId3(id3Tag(3, many + title)).title, std::nullopt);
    QCOMPARE(parseId3(id3Tag(3, many.mid(12) + title)).title, std::optional(QStringLiteral("Ext")));
    QByteArray cut = id3Tag(3, title + frame(3, "TALB", latinText("Album")));
    // The tag header still claims the full size, so the album frame now ends two bytes beyond the
    // data. It has to be dropped whole, not returned as "Alb".
    cut.chop(2);
    const AudioHeaderProbeResult partial = parseId3(cut);
    QCOMPARE(partial.title, std::optional(QStringLiteral("Ext")));
    QCOMPARE(partial.album, std::nullopt);
    // The literal is read up to its first zero, so only four bytes arrive, fewer than the ten of a
    // tag header.
    QVERIFY(parseId3(QByteArray("ID3\3\0\0")).empty());
  }

  void smallAndUnknownFilesGiveNothing() {
    // The length is passed because the header contains zeros, at which the literal would otherwise
    // end. The tag is well formed, with a body of one byte; it is the file's size that makes the
    // result empty.
    writeFile(file(QStringLiteral("eleven.mp3")), QByteArray("ID3\3\0\0\0\0\0\1x", 11));
    writeFile(file(QStringLiteral("notes.wav")), QByteArray("These are not the sounds you are looking for.\n"));
    QVERIFY(AudioTagScanner::probeFile(file(QStringLiteral("eleven.mp3"))).empty());
    QVERIFY(AudioTagScanner::probeFile(file(QStringLiteral("notes.wav"))).empty());
    QVERIFY(AudioTagScanner::probeFile(file(QStringLiteral("absent.flac"))).empty());
    QVERIFY(AudioTagScanner::probeFile(dir_->path()).empty());

    // No tag and no sync at byte 0: read as MPEG by the extension alone, in any case.
    QByteArray frames = QByteArray("\0\0", 2) + mpegHeader() + QByteArray(413, '\0') + mpegHeader() + QByteArray(413, '\0');
    writeFile(file(QStringLiteral("song.MP3")), frames);
    writeFile(file(QStringLiteral("song.mp3.bak")), frames);
    const AudioHeaderProbeResult upper = AudioTagScanner::probeFile(file(QStringLiteral("song.MP3")));
    QVERIFY(upper.durationS);
    // The two zero bytes in front are not counted as audio: 834 bytes * 8 / 128000 = 0.052125 s.
    QCOMPARE(*upper.durationS, (frames.size() - 2) * 8 / 128000.0);
    QVERIFY(AudioTagScanner::probeFile(file(QStringLiteral("song.mp3.bak"))).empty());
  }

  // A FLAC's length comes from a STREAMINFO only where every stream has it: its first block, 34
  // bytes long. Noise behind "fLaC" reads as no length.
  void flacLengthsComeFromTheFirstBlock() {
    // 44.1 kHz, 441,000 samples: 10 s.
    const QByteArray info = QByteArray(10, '\0') + raw({char(0x0A), char(0xC4), char(0x40), 0}) + be32(441000) + QByteArray(16, '\0');
    // A FLAC metadata block starts with its type, whose top bit marks the last block, and a 24-bit
    // length that leaves out this four-byte header.
    const auto block = [](int type, bool last, const QByteArray& body) {
      return raw({char(type | (last ? 0x80 : 0)), char(body.size() >> 16), char(body.size() >> 8), char(body.size())}) + body;
    };
    const QByteArray padding = block(1, false, QByteArray(20, '\0'));
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    QByteArray noise(96 * 1024, '\0');
    for (char& c : noise) c = char(random());
    // The "short" body keeps the first 18 bytes, which hold the sample rate and the sample count
    // in full, so only its length speaks against it. "long" is likewise a valid 34-byte body with
    // 6 bytes added.
    const struct {
      const char* name;
      QByteArray bytes;
      std::optional<double> durationS;
    } cases[] = {
        {"first", block(0, true, info), 10.0},
        {"after padding", padding + block(0, true, info), std::nullopt},
        {"short", block(0, true, info.left(18)), std::nullopt},
        {"long", block(0, true, info + QByteArray(6, '\0')), std::nullopt},
        {"noise", noise, std::nullopt},
    };
    for (const auto& c : cases) {
      writeFile(file(QStringLiteral("case.flac")), QByteArray("fLaC") + c.bytes + QByteArray(1000, '\0'));
      QVERIFY2(AudioTagScanner::probeFile(file(QStringLiteral("case.flac"))).durationS == c.durationS, c.name);
    }
  }

  void mpegDurations() {
    // 4,800,000 audio bytes at 128 kbit/s between an ID3v2 and an ID3v1 tag: 300 s.
    const QByteArray v2 = id3Tag(4, frame(4, "TIT2", utf8Text(QStringLiteral("V2 Title"))));
    // The second header stands 417 bytes after the first, where a 128 kbit/s frame at 44.1 kHz
    // ends. The scanner wants that confirmation before it accepts a frame.
    QByteArray audio = mpegHeader() + QByteArray(413, '\0') + mpegHeader();
    audio.resize(4800000, '\0');
    QByteArray v1 = QByteArray("TAG") + QByteArray("V1 Title").leftJustified(30, '\0') +
                    QByteArray("V1 Artist").leftJustified(30, '\0') + QByteArray("V1 Album").leftJustified(30, '\0');
    // An ID3v1 tag is 128 bytes long with the genre number in the last one. 255 stands for no
    // genre; the tests below put 12, which gives none either, and 35, House, in that same byte.
    v1 = v1.leftJustified(127, '\0') + char(255);
    writeFile(file(QStringLiteral("cbr300.mp3")), v2 + audio + v1);
    const AudioHeaderProbeResult cbr = AudioTagScanner::probeFile(file(QStringLiteral("cbr300.mp3")));
    QCOMPARE(cbr.durationS, std::optional(300.0));
    QCOMPARE(cbr.title, std::optional(QStringLiteral("V2 Title")));
    // The fields are merged one by one: the title stays that of the ID3v2 tag although the ID3v1
    // tag has one, and the fields missing there are filled from the ID3v1 tag.
    QCOMPARE(cbr.artist, std::optional(QStringLiteral("V1 Artist")));
    QCOMPARE(cbr.album, std::optional(QStringLiteral("V1 Album")));
    QCOMPARE(cbr.genre, std::nullopt);
    v1[127] = char(12);
    writeFile(file(QStringLiteral("other.mp3")), audio.left(1000) + v1);
    QCOMPARE(AudioTagScanner::probeFile(file(QStringLiteral("other.mp3"))).genre, std::nullopt);
    v1[127] = char(35);
    writeFile(file(QStringLiteral("house.mp3")), audio.left(1000) + v1);
    QCOMPARE(AudioTagScanner::probeFile(file(QStringLiteral("house.mp3"))).genre, std::optional(QStringLiteral("House")));

    // A mono frame with a Xing tag at byte 21; with its frames flag clear the VBRI tag counts, and
    // without that the constant-bit-rate estimate.
    auto xingFrame = [](std::uint32_t flags, std::uint32_t frames, bool vbri) {
      // The 4 header bytes and 17 bytes of mono side information put "Xing" at byte 21. With its
      // flags and frame count it ends at byte 33, so it can share the frame with a VBRI tag, which
      // belongs at byte 36.
      QByteArray f = mpegHeader(true) + QByteArray(17, '\0') + "Xing" + be32(flags) + be32(frames);
      f = f.leftJustified(36, '\0');
      // The VBRI frame count lies 14 bytes into its tag. It is 1000 here against 500 in the Xing
      // tag, so the duration shows which of the two was used.
      f += vbri ? QByteArray("VBRI") + QByteArray(10, '\0') + be32(1000) : QByteArray(18, '\0');
      return f.leftJustified(417, '\0') + mpegHeader(true) + QByteArray(413, '\0');
    };
    // Frames * 1152 samples / 44100: 500 frames last about 13.06 s and 1000 about 26.12 s. A Xing
    // count of 0 is treated as missing and falls back to the estimate over the 834 bytes. The last
    // count is too long to be accepted, and there the estimate does not step in: the result is no
    // duration.
    const std::vector<std::tuple<QByteArray, std::optional<double>>> cases = {
        {xingFrame(1, 500, true), 500 * 1152 / 44100.0},
        {xingFrame(0, 500, true), 1000 * 1152 / 44100.0},
        {xingFrame(0, 500, false), 834 * 8 / 128000.0},
        {xingFrame(1, 0, false), 834 * 8 / 128000.0},
        {xingFrame(1, 3445313, false), std::nullopt},  // about 90,000 s
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const QString name = file(QStringLiteral("xing%1.mp3").arg(i));
      // With a tag in front, the Xing and VBRI offsets are right only when counted from the first
      // audio frame, not from the start of the file.
      writeFile(name, v2 + std::get<0>(cases[i]));
      const AudioHeaderProbeResult r = AudioTagScanner::probeFile(name);
      QVERIFY2(r.durationS == std::get<1>(cases[i]), qPrintable(name));
      QCOMPARE(r.title, std::optional(QStringLiteral("V2 Title")));
    }

    // A header whose successor is no header is not trusted; the scan moves on to the real frame.
    QByteArray lonely = mpegHeader() + QByteArray(300, '\x11') + mpegHeader() + QByteArray(413, '\0') + mpegHeader() + QByteArray(413, '\0');
    // The first header would have its successor at byte 417, but the next one stands at 4 + 300 =
    // 304, so it is passed over. The estimate then runs from byte 304 to the end, again 834 bytes.
    writeFile(file(QStringLiteral("lonely.mp3")), lonely);
    QCOMPARE(AudioTagScanner::probeFile(file(QStringLiteral("lonely.mp3"))).durationS, std::optional((lonely.size() - 304) * 8 / 128000.0));
  }

  void mp4Atoms() {
    auto item = [](const char* type, std::uint32_t dataType, const QByteArray& value) { return atom(type, mp4Data(dataType, value)); };
    // The gnre atom stores the ID3v1 number plus one: 18 means 17, Rock, and 13 means 12, which
    // gives nothing. 0 would be number -1 and 149 number 148, both outside the list.
    const std::vector<std::pair<int, std::optional<QString>>> genres = {{0, std::nullopt}, {149, std::nullopt}, {18, QStringLiteral("Rock")}, {13, std::nullopt}};
    for (const auto& [number, want] : genres) {
      writeFile(file(QStringLiteral("gnre.m4a")), mp4File(item("gnre", 0, raw({char(number >> 8), char(number)}))));
      const AudioHeaderProbeResult r = AudioTagScanner::probeFile(file(QStringLiteral("gnre.m4a")));
      QVERIFY2(r.genre == want, qPrintable(QString::number(number)));
      QCOMPARE(r.durationS, std::optional(5.0));
    }

    // A 64-bit moov size, and a last ilst item of size 0 that runs to the end of its parent.
    const QByteArray name = item("\xA9nam", 1, "Big");
    // A freeform item takes its name from child atoms, with four version and flag bytes before
    // each string. The value has spaces around it that must be trimmed before it is read as a
    // number.
    const QByteArray freeform = atom("----", atom("mean", QByteArray(4, '\0') + "com.apple.iTunes") + atom("name", QByteArray(4, '\0') + "TBPM") +
                                                 mp4Data(1, " 122.5 "));
    // The type is written as two literals because "A" is a hex digit and would be drawn into the
    // \xA9 escape. This item has to stay last in the list, since a size of 0 takes in all that
    // follows.
    QByteArray zeroSized = be32(0) + QByteArray("\xA9" "ART", 4) + mp4Data(1, "Zero");
    const QByteArray meta = atom("meta", QByteArray(4, '\0') + atom("ilst", name + freeform + zeroSized));
    const QByteArray moovPayload = mvhd(600, 1500) + atom("udta", meta);
    // A size of 1 says that the real one follows the type as 64 bits, written here as a zero high
    // half and a low half. That makes the header 16 bytes long, which the size includes.
    const QByteArray moov64 = be32(1) + QByteArray("moov") + be32(0) + be32(std::uint32_t(moovPayload.size() + 16)) + moovPayload;
    writeFile(file(QStringLiteral("big.m4a")), atom("ftyp", QByteArray("M4A ") + be32(0)) + moov64);
    const AudioHeaderProbeResult big = AudioTagScanner::probeFile(file(QStringLiteral("big.m4a")));
    QCOMPARE(big.title, std::optional(QStringLiteral("Big")));
    QCOMPARE(big.artist, std::optional(QStringLiteral("Zero")));
    QCOMPARE(big.bpm, std::optional(122.5));
    QCOMPARE(big.durationS, std::optional(2.5));

    // An item that claims more than its parent holds ends the walk; what came before stays.
    QByteArray broken = mp4File(name + be32(4000) + "\xA9" "alb" + mp4Data(1, "Lost"));
    // The album item claims 4000 bytes, far more than its parent holds, although its data is there
    // in full. Reading it anyway would let a wrong size reach beyond the list.
    writeFile(file(QStringLiteral("broken.m4a")), broken);
    const AudioHeaderProbeResult partial = AudioTagScanner::probeFile(file(QStringLiteral("broken.m4a")));
    QCOMPARE(partial.title, std::optional(QStringLiteral("Big")));
    QCOMPARE(partial.album, std::nullopt);
  }

  void wavAndAiffStructure() {
    // Byte rate 0: the block size and sample rate give the duration.
    writeFile(file(QStringLiteral("norate.wav")), wavFile(2, 8000, 0, 16, 64000, 64000));
    // 64000 bytes / (4 bytes a block * 8000 blocks a second) = 2 s.
    QCOMPARE(AudioTagScanner::probeFile(file(QStringLiteral("norate.wav"))).durationS, std::optional(2.0));
    // A data chunk that claims more than the file holds counts up to the file's end.
    writeFile(file(QStringLiteral("short.wav")), wavFile(1, 8000, 16000, 16, 1000000, 8000));
    // 8000 bytes are there at 16000 a second, hence 0.5 s; the declared 1,000,000 would have given
    // 62.5 s.
    QCOMPARE(AudioTagScanner::probeFile(file(QStringLiteral("short.wav"))).durationS, std::optional(0.5));
    // An empty data chunk must give no duration, not one of 0 s.
    writeFile(file(QStringLiteral("nodata.wav")), wavFile(1, 8000, 16000, 16, 0, 0));
    QCOMPARE(AudioTagScanner::probeFile(file(QStringLiteral("nodata.wav"))).durationS, std::nullopt);

    // AIFF: NAME and AUTH chunks (odd sizes padded), COMM's 80-bit rate.
    QByteArray comm = raw({0, 1}) + be32(22050) + raw({0, 16}) + QByteArray("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);
    // A chunk of odd size is followed by a zero that its size does not count: NAME says 5 and
    // takes up 6. Without that step the walk would miss AUTH and COMM. COMM holds 22050 sample
    // frames at 44100 Hz, hence 0.5 s.
    QByteArray body = QByteArray("AIFF") + "NAME" + be32(5) + "Title" + '\0' + "AUTH" + be32(6) + "Author" + "COMM" + be32(18) + comm;
    writeFile(file(QStringLiteral("plain.aif")), QByteArray("FORM") + be32(std::uint32_t(body.size())) + body);
    const AudioHeaderProbeResult aiff = AudioTagScanner::probeFile(file(QStringLiteral("plain.aif")));
    QCOMPARE(aiff.title, std::optional(QStringLiteral("Title")));
    QCOMPARE(aiff.artist, std::optional(QStringLiteral("Author")));
    QCOMPARE(aiff.durationS, std::optional(0.5));
    // The reader gets the whole COMM payload and finds the rate at byte 8 itself. The exponent
    // 0x400E less the bias 0x3FFF is 15, which makes the top 16 bits of the mantissa, 0xAC44, the
    // whole number 44100.
    QCOMPARE(AudioTagScanner::_readFloat80Be(bytesOf(comm)), 44100.0);
  }

  void oggStructure() {
    // The identification packet gives the sample rate that turns granules into seconds: 96000 /
    // 48000 = 2 s.
    QByteArray ident = QByteArray("\x01vorbis", 7) + le32(0) + char(2) + le32(48000) + QByteArray(12, '\0');
    // The comment packet holds a vendor string with its length, the number of entries, then the
    // entries with a length each. An entry with no name before "=" is passed over, and the first
    // title wins whatever the case of its name.
    QByteArray comments = QByteArray("\x03vorbis", 7) + le32(3) + "xyz" + le32(4);
    for (const QByteArray& entry : {QByteArray("=nope"), QByteArray("TITLE=First"), QByteArray("title=Second"), QByteArray("RATING=3")})
      comments += le32(std::uint32_t(entry.size())) + entry;
    // A granule of all ones means that no packet ends on the page. The search for the last
    // position has to pass over this final page and use the 96000 before it.
    QByteArray ogg = oggPage(0, ident) + oggPage(0, comments) + oggPage(96000, QByteArray(40, 'a')) + oggPage(std::uint64_t(-1), QByteArray(20, 'b'));
    writeFile(file(QStringLiteral("hand.ogg")), ogg);
    const AudioHeaderProbeResult r = AudioTagScanner::probeFile(file(QStringLiteral("hand.ogg")));
    QCOMPARE(r.title, std::optional(QStringLiteral("First")));
    QCOMPARE(r.rating, std::optional(3));
    QCOMPARE(r.durationS, std::optional(2.0));
  }

  // Every fixture cut short at many lengths, and random bytes behind every magic: no crash, no
  // descriptor left open.
  void damagedFilesNeitherCrashNorLeak() {
    const int before = openDescriptors();
    std::mt19937 random(95);
    // The .bin ending matches none of the patterns below, so this file never becomes a source. It
    // also gives the scanner no hint, so the format has to come from the bytes.
    const QString cutName = file(QStringLiteral("cut.bin"));
    QStringList sources = QDir(dir_->path()).entryList({QStringLiteral("*.mp3"), QStringLiteral("*.m4a"), QStringLiteral("*.ogg"),
                                                        QStringLiteral("*.flac"), QStringLiteral("*.wav"), QStringLiteral("*.aif*")},
                                                       QDir::Files);
    QVERIFY(sources.size() >= 9);
    for (const QString& source : sources) {
      QFile in(file(source));
      QVERIFY(in.open(QIODevice::ReadOnly));
      // A limit on the bytes read keeps the many rewrites below quick.
      const QByteArray whole = in.read(300000);
      std::vector<qsizetype> cuts;
      // Small steps cover the headers closely, and the 40 random cuts reach the rest. A source
      // must not be empty, since its size is the divisor there.
      for (qsizetype n = 0; n < std::min<qsizetype>(whole.size(), 600); n += 7) cuts.push_back(n);
      for (int k = 0; k < 40; ++k) cuts.push_back(qsizetype(random() % std::uint32_t(whole.size())));
      for (qsizetype n : cuts) {
        writeFile(cutName, whole.left(n));
        (void)AudioTagScanner::probeFile(cutName);
      }
      // The header kept, the rest scrambled.
      QByteArray scrambled = whole;
      // The first 16 bytes stay, so the format is still recognised and the damage reaches the code
      // behind that check. About one byte in eight is picked for replacement.
      for (qsizetype i = 16; i < scrambled.size(); ++i)
        if (random() % 8 == 0) scrambled[i] = char(random());
      writeFile(cutName, scrambled);
      (void)AudioTagScanner::probeFile(cutName);
    }
    // Magics with zeros inside need their length given, or the literal would end at the first
    // zero.
    const std::vector<QByteArray> magics = {QByteArray("RIFF\0\0\0\0WAVE", 12), QByteArray("FORM\0\0\0\0AIFC", 12),
                                            QByteArray("fLaC"), QByteArray("\0\0\0\0ftyp", 8), QByteArray("OggS"),
                                            QByteArray("ID3\4"), QByteArray("\xFF\xFB")};
    for (const QByteArray& magic : magics) {
      for (int k = 0; k < 200; ++k) {
        // At least 12 bytes, the length of the longest magic, so that the replacement below
        // overwrites bytes and never makes the array longer.
        QByteArray bytes(qsizetype(random() % 3000) + 12, '\0');
        for (char& c : bytes) c = char(random());
        bytes.replace(0, magic.size(), magic);
        writeFile(cutName, bytes);
        (void)AudioTagScanner::probeFile(cutName);
      }
    }
    // Counted after all the probes, so even a single path that leaves a file open shows up as a
    // difference.
    QCOMPARE(openDescriptors(), before);
  }

  void concurrentProbesAgree() {
    std::vector<QString> names;
    std::vector<AudioHeaderProbeResult> want;
    for (const json& entry : manifest_) {
      names.push_back(file(QString::fromStdString(entry["file"].get<std::string>())));
      // The expected results come from probes made one after another, before any thread starts.
      // After that both lists are only read, so the threads can share them without a lock.
      want.push_back(AudioTagScanner::probeFile(names.back()));
    }
    // The threads only count. The check itself runs on the test's own thread, because QCOMPARE
    // reports a failure by returning from the function it stands in, which here would be the
    // lambda.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int round = 0; round < 20; ++round)
          for (std::size_t i = 0; i < names.size(); ++i)
            if (!(AudioTagScanner::probeFile(names[i]) == want[i])) ++mismatches;
      });
    // All the threads have to end before the count is read and before the locals they hold by
    // reference go away; destroying a thread that is still joinable would also end the program.
    for (std::thread& t : threads) t.join();
    QCOMPARE(mismatches.load(), 0);
  }
};

KAVREL_TEST_SUITE(AudioTagScannerTest)
#include "audio_tag_scanner_test.moc"
