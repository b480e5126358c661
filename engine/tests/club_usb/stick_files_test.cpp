/*
 * Pins down how the stick's file helpers answer when a path is malformed, a name is taken or
 * missing, or an entry is not a plain file. The first tests use strings only; those on the
 * StickFiles fixture work in the scratch folder `dir_` with real files, links and a pipe. Failures
 * are told apart by kind (already exists, not found, invalid data), not just by the fact of
 * failing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "club_usb/stick_files.h"
#include "fixture.h"

namespace kavrel::engine::club_usb {
namespace {

using test::read_file;
using test::write_file;

TEST(SafeRel, Cases) {
  for (const char* bad : {"", "/a", "a/", "a//b", ".", "..", "a/./b", "a/../b", "a\\b", "\\"})
    EXPECT_FALSE(is_safe_rel(bad)) << bad;
  // The explicit length keeps the NUL inside the view. Built from the bare literal it would end at
  // the NUL and read as `a`, which is a good path.
  EXPECT_FALSE(is_safe_rel(std::string_view("a\0b", 3)));
  // Dots count only when they make up a whole part, so `name.` and `...x` pass while `..` does
  // not.
  for (const char* good : {"a", "a/b/c.mp3", ".hidden/x", "name.", "a b/...x", "Contents/A/B/t.mp3"})
    EXPECT_TRUE(is_safe_rel(good)) << good;
}

TEST(RelPaths, MapBothWays) {
  EXPECT_EQ(rel_to_path("/r", "a//b/"), fs::path("/r/a/b"));
  EXPECT_EQ(rel_to_path("/r", "a/b"), rel_to_path("/r", "a//b/"));
  EXPECT_EQ(path_to_rel("/r", "/r/a/b"), "a/b");
  EXPECT_EQ(path_to_rel("/r/", "/r//a/./b"), "a/b");
  EXPECT_EQ(path_to_rel("/r", "/r"), std::nullopt);
  EXPECT_EQ(path_to_rel("/r", "/other/a"), std::nullopt);
  // The root must match by whole parts: `/rx` begins with the text `/r` but is another folder.
  EXPECT_EQ(path_to_rel("/r", "/rx/a"), std::nullopt);
  EXPECT_EQ(path_to_rel("/r", "/r/../a"), std::nullopt);
  // The byte 0xFF cannot occur in UTF-8, so this name has no relative form as text.
  EXPECT_EQ(path_to_rel("/r", "/r/a\xff"), std::nullopt);
}

TEST(Recognisers, MetadataAndAppleCompanions) {
  struct Case {
    const char* rel;
    bool metadata;
    bool companion;
  };
  // In these rows a companion is metadata too, but not the reverse. The folder `.kavrel_sync` is
  // exempt from the hidden-name rule in either letter case, but only as a whole part, and a
  // `.DS_Store` inside it still counts. That name is matched by exact case, so `.ds_store` is
  // merely hidden.
  const Case cases[] = {
      {".kavrel_sync/library_manifest.json", false, false},
      {".KAVREL_SYNC/x", false, false},
      {".kavrel_sync_old/x", true, false},
      {"Contents/.hidden", true, false},
      {"Contents/A/t.mp3", false, false},
      {"._", true, true},
      {"Contents/._t.mp3", true, true},
      {"a/.DS_Store", true, true},
      {".ds_store", true, false},
      {"a//._x", true, true},
      {".kavrel_sync/.DS_Store", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_os_metadata_rel(c.rel), c.metadata) << c.rel;
    EXPECT_EQ(is_apple_companion_rel(c.rel), c.companion) << c.rel;
  }
}

TEST(TransactionIds, Parse) {
  const auto bare = parse_transaction_id("20261217T163000Z");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->stamp, "20261217T163000Z");
  EXPECT_EQ(bare->number, 0u);
  const auto numbered = parse_transaction_id("20261217T163000Z-12");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->stamp, "20261217T163000Z");
  EXPECT_EQ(numbered->number, 12u);
  // Only the shape is tested, not the calendar: month 99 passes. Six digits is the longest suffix,
  // so seven are refused below.
  EXPECT_EQ(parse_transaction_id("99999999T999999Z-999999")->number, 999999u);
  for (const char* bad : {"20261217T163000Z-1234567", "20261217T163000Z-", "20261217T163000Z-1a",
                          "2026121T163000Z", "20261217t163000Z", "20261217T163000z", "20261217T16300AZ",
                          "", "20261217T163000Z-+1", "-1"})
    EXPECT_FALSE(parse_transaction_id(bad)) << bad;
}

class StickFiles : public test::ScratchTest {};

TEST_F(StickFiles, ExclusiveCreationNeverOverwrites) {
  const fs::path file = dir_ / "a" / "b" / "new.bin";
  auto made = create_new_with_bytes(file, "hello");
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(read_file(file), "hello");

  write_file(dir_ / "existing", "old");
  fs::create_directory(dir_ / "folder");
  // An open that follows links would create `nowhere` through this link. The name counts as taken
  // even though its target is missing.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  fs::create_symlink(dir_ / "existing", dir_ / "link");
  for (const char* name : {"existing", "folder", "dangling", "link"}) {
    auto again = write_new_file_synced(dir_ / name, "new");
    ASSERT_FALSE(again) << name;
    EXPECT_TRUE(is_already_exists(again.error())) << name << ": " << again.error().display();
  }
  EXPECT_EQ(read_file(dir_ / "existing"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));

  auto blocked = write_new_file_synced(dir_ / "existing" / "below", "x");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(is_already_exists(blocked.error()));
}

TEST_F(StickFiles, RenameNeverReplaces) {
  write_file(dir_ / "src", "payload");
  write_file(dir_ / "taken", "theirs");
  // A check that follows links would report this destination as free, and a plain rename would
  // then replace the link.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (const char* name : {"taken", "dangling"}) {
    auto refused = rename_no_replace(dir_, dir_ / "src", dir_ / name);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_already_exists(refused.error()));
    EXPECT_EQ(refused.error().message, std::string("refusing to rename onto existing `") + name + "`");
  }
  EXPECT_EQ(read_file(dir_ / "taken"), "theirs");

  ASSERT_TRUE(rename_no_replace(dir_, dir_ / "src", dir_ / "x" / "y" / "moved"));
  EXPECT_EQ(read_file(dir_ / "x" / "y" / "moved"), "payload");
  EXPECT_FALSE(fs::exists(dir_ / "src"));

  auto missing = rename_no_replace(dir_, dir_ / "src", dir_ / "z");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
}

TEST_F(StickFiles, SyncStrengths) {
  write_file(dir_ / "f", "x");
  EXPECT_TRUE(durable_barrier(dir_ / "f"));
  EXPECT_TRUE(sync_existing_file(dir_ / "f"));
  EXPECT_TRUE(is_not_found(durable_barrier(dir_ / "missing").error()));
  EXPECT_TRUE(is_not_found(sync_existing_file(dir_ / "missing").error()));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  sync_dir_best_effort(dir_);
  sync_dir_best_effort(dir_ / "missing");  // dropped
  auto fd = create_new_with_bytes(dir_ / "journal", "{}");
  ASSERT_TRUE(fd);
  EXPECT_TRUE(full_sync_fd(fd.value().get()));
}

TEST_F(StickFiles, ControlFilesAreBoundedRegularFiles) {
  write_file(dir_ / ".kavrel_stage" / "T" / "JOURNAL", "{\"a\":1}");
  auto read = read_control_file(dir_, dir_ / ".kavrel_stage" / "T" / "JOURNAL");
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value(), "{\"a\":1}");

  // The link leads to the journal just read without trouble, so the refusal is due to the link
  // alone.
  fs::create_symlink(dir_ / ".kavrel_stage" / "T" / "JOURNAL", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  const fs::path big = dir_ / "big";
  { std::ofstream(big) << ""; }
  // truncate lengthens the empty file to one byte past the limit without writing any data.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kControlFileLimit + 1)), 0);
  for (const char* name : {"link", "folder", "big"}) {
    auto refused = read_control_file(dir_, dir_ / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_TRUE(is_invalid_data(refused.error())) << refused.error().display();
    EXPECT_EQ(refused.error().message, std::string("`") + name + "` is not a readable control file");
  }
  auto missing = read_control_file(dir_, dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
  EXPECT_FALSE(is_invalid_data(missing.error()));
}

TEST_F(StickFiles, WalkIsOrderedAndNeverFollowsLinks) {
  write_file(dir_ / "B", "1");
  write_file(dir_ / "_", "22");
  write_file(dir_ / "a" / "x", "333");
  write_file(dir_ / "a" / "y", "");
  write_file(dir_ / "b", "4444");
  write_file(dir_ / "target" / "inside", "5");
  fs::create_directory_symlink(dir_ / "target", dir_ / "a" / "dirlink");
  fs::create_symlink(dir_ / "B", dir_ / "filelink");
  // A pipe must be sorted by its type alone: opening one for reading blocks until a writer
  // appears.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  // A regular file, but its name is not UTF-8 and so has no relative form; it is reported by path
  // among the others.
  write_file(dir_ / "bad\xff", "x");

  FileList files;
  std::vector<fs::path> others;
  ASSERT_TRUE(walk_regular_files(dir_, dir_, files, others));
  // Sorted by byte value: `B` (0x42), `_` (0x5F), `a` (0x61), `b` (0x62). `target/inside` appears
  // once, not again through `a/dirlink`.
  const FileList expected = {{"B", 1},     {"_", 2},    {"a/x", 3}, {"a/y", 0},
                             {"b", 4},     {"target/inside", 1}};
  EXPECT_EQ(files, expected);
  EXPECT_EQ(others, (std::vector<fs::path>{dir_ / "a" / "dirlink", dir_ / "bad\xff", dir_ / "filelink", dir_ / "pipe"}));

  FileList none;
  auto missing = walk_regular_files(dir_, dir_ / "missing", none, others);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
}

TEST_F(StickFiles, ProtectedDatabaseFiles) {
  auto empty = protected_database_files(dir_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().empty());

  // Files directly in PIONEER count, and rekordbox counts with its sub-folders, but USBANLZ does
  // not. The `._` and `.DS_Store` files are left out even inside a database folder.
  write_file(dir_ / "PIONEER" / "DEVSETTING.DAT", "12");
  write_file(dir_ / "PIONEER" / "USBANLZ" / "P001" / "ANLZ0000.DAT", "x");       // other sub-folder
  write_file(dir_ / "PIONEER" / "rekordbox" / "export.pdb", "123");
  write_file(dir_ / "PIONEER" / "rekordbox" / "deep" / "er" / "exportExt.pdb", "1");
  write_file(dir_ / "PIONEER" / "rekordbox" / "._export.pdb", "x");
  write_file(dir_ / "PIONEER" / "OneLibrary" / "a.db", "1234");
  write_file(dir_ / "Engine Library" / "x.db", "1");
  write_file(dir_ / "Engine Library" / "Database2" / "m.db", "12345");
  write_file(dir_ / "Engine Library" / "Database2" / ".DS_Store", "x");
  write_file(dir_ / "Contents" / "t.mp3", "x");
  auto listed = protected_database_files(dir_);
  ASSERT_TRUE(listed) << listed.error().display();
  const FileList expected = {{"Engine Library/Database2/m.db", 5},
                             {"Engine Library/x.db", 1},
                             {"PIONEER/DEVSETTING.DAT", 2},
                             {"PIONEER/OneLibrary/a.db", 4},
                             {"PIONEER/rekordbox/deep/er/exportExt.pdb", 1},
                             {"PIONEER/rekordbox/export.pdb", 3}};
  EXPECT_EQ(listed.value(), expected);

  // A database root that is a link to a folder adds nothing.
  fs::remove_all(dir_ / "Engine Library");
  fs::create_directory_symlink(dir_ / "PIONEER", dir_ / "Engine Library");
  auto linked = protected_database_files(dir_);
  ASSERT_TRUE(linked);
  // The six files above less the two from Engine Library. Following the link would list PIONEER's
  // files a second time.
  EXPECT_EQ(linked.value().size(), 4u);
}

TEST_F(StickFiles, PlainAncestors) {
  // No answer means the way is clear. Only folders above the last part are examined, and one that
  // does not exist yet is no obstacle.
  EXPECT_EQ(ensure_plain_ancestors(dir_, dir_, "Contents/A/t.mp3"), std::nullopt);  // nothing there yet
  EXPECT_EQ(ensure_plain_ancestors(dir_, dir_, "t.mp3"), std::nullopt);
  write_file(dir_ / "Contents", "not a folder");
  EXPECT_EQ(ensure_plain_ancestors(dir_, dir_, "Contents/A/t.mp3"), "`Contents` on the drive is not a directory");
  fs::remove(dir_ / "Contents");
  fs::create_directories(dir_ / "real" / "A");
  fs::create_directory_symlink(dir_ / "real", dir_ / "Contents");
  EXPECT_EQ(ensure_plain_ancestors(dir_, dir_, "Contents/A/t.mp3"), "`Contents` on the drive is not a directory");
  EXPECT_EQ(ensure_plain_ancestors(dir_, dir_ / "real", "A/B/t.mp3"), std::nullopt);
  write_file(dir_ / "real" / "A" / "B", "x");
  // The path is checked below the second argument, but the message names it relative to the first.
  EXPECT_EQ(ensure_plain_ancestors(dir_, dir_ / "real", "A/B/t.mp3"), "`real/A/B` on the drive is not a directory");
  write_file(dir_ / "file", "x");
  // The base itself is a file, so looking up `file/A` fails with something other than not found,
  // and that is reported rather than taken as a free way.
  const auto blocked = ensure_plain_ancestors(dir_, dir_ / "file", "A/t.mp3");
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->rfind("cannot inspect `file/A`: ", 0), 0u) << *blocked;
}

TEST_F(StickFiles, HashFile) {
  write_file(dir_ / "empty", "");
  auto empty = hash_file(dir_ / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value().size, 0u);
  EXPECT_EQ(empty.value().sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Larger than the buffer, so it is read in several chunks.
  std::string big(3 * 1048576 + 7, '\0');
  // The pattern repeats every 251 bytes, and no power of two is a multiple of 251. Neighbouring
  // blocks of such a size therefore differ, so a chunk skipped, repeated or swapped changes the
  // digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  write_file(dir_ / "big", big);
  auto digest = hash_file(dir_ / "big");
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest.value().size, big.size());
  const auto reference = test::sha256sum_of(dir_ / "big");
  EXPECT_EQ(digest.value().sha256, reference);
  EXPECT_TRUE(is_not_found(hash_file(dir_ / "missing").error()));
}

}  // namespace
}  // namespace kavrel::engine::club_usb
