/*
 * Runs model packs through their whole life on a real file system: install from a signed source
 * folder, scan, choice of a default, and removal. The packs are made here, with the openssl
 * command line supplying keys, signatures and digests, so the code under test is checked against
 * an independent tool. A pack has to be built in a fixed order: first the files, then the manifest
 * holding their digests, then the signature over the manifest's bytes. The refusal tests also
 * check what is left on disk, not just the error.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "stems/model_pack.h"
#include "stems_fixture.h"

namespace kavrel::engine::stems::model_pack {
namespace {

namespace fs = std::filesystem;
using stems_test::must_run;
using stems_test::TempDir;

// A file that can't be opened reads as an empty string and raises no error, so a comparison of two
// missing files would succeed.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content. It doesn't create parent folders or report a failed write, so the
// folder has to exist beforehand.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// An Ed25519 key made by the openssl command line.
struct Signer {
  // Holds key.pem and pub.der. Every Signer has its own, so two signers in one test keep separate
  // keys.
  TempDir dir;
  SigningKey public_key{};
  Signer() {
    must_run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", dir / "key.pem"});
    must_run({"openssl", "pkey", "-in", dir / "key.pem", "-pubout", "-outform", "DER", "-out", dir / "pub.der"});
    const std::string der = read_text(dir / "pub.der");
    // EXPECT is used because a fatal ASSERT returns from the function and can't be used in a
    // constructor. The size test below it then keeps a short file from being read before its
    // start.
    EXPECT_EQ(der.size(), 44u);  // SubjectPublicKeyInfo: 12 bytes of header, then the raw key
    if (der.size() == 44) std::copy(der.end() - 32, der.end(), public_key.begin());
  }
  // Signs the bytes of manifest.json as they are now, so it has to run again after any change to
  // the manifest that should still verify. With -rawin openssl takes the message itself and not a
  // digest of it, as Ed25519 needs.
  void sign(const fs::path& pack) const {
    must_run({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", dir / "key.pem", "-in",
              (pack / "manifest.json").string(), "-out", (pack / "manifest.sig").string()});
  }
};

// With -r openssl prints the digest first and the file name after it. The first 64 characters are
// the 32 digest bytes in hex.
std::string sha256_hex(const fs::path& file) {
  const auto r = test_support::run({"openssl", "dgst", "-sha256", "-r", file.string()});
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output.substr(0, 64);
}

// A signed pack source folder with two files.
struct PackSpec {
  std::string id = "sep-lite";
  std::string version = "1.2.0";
  int stems = 4;
  // The map keeps names sorted, so config.json comes before model.onnx in the manifest whatever
  // order they are written in here.
  std::map<std::string, std::string> files = {{"model.onnx", std::string(3000, '\x5a') + "weights"},
                                              {"config.json", "{\"hop\":1024}"}};
};

// Digests are taken from the files in dir and not from the contents in the spec, so the files have
// to be on disk first. This also lets a spec name a file that was made some other way. Values go
// in without JSON escaping, so a quote or backslash in a spec would break the manifest.
std::string manifest_text(const PackSpec& spec, const fs::path& dir) {
  std::string files;
  for (const auto& [name, content] : spec.files) {
    if (!files.empty()) files += ",";
    files += R"({"name":")" + name + R"(","sha256":")" + sha256_hex(dir / name) + "\"}";
  }
  return R"({"id":")" + spec.id + R"(","version":")" + spec.version +
         R"(","display_name":"Separator Lite","stems":)" + std::to_string(spec.stems) +
         R"(,"tiers":["cpu","fast"],"files":[)" + files + "]}";
}

// The folder name lets one TempDir hold several sources. Only that folder itself is created, so a
// file name containing a slash needs its subfolder made by the caller.
fs::path make_pack(const TempDir& where, const Signer& signer, const PackSpec& spec, const std::string& folder = "src") {
  const fs::path dir = where.path / folder;
  fs::create_directories(dir);
  for (const auto& [name, content] : spec.files) write_text(dir / name, content);
  write_text(dir / "manifest.json", manifest_text(spec, dir));
  signer.sign(dir);
  return dir;
}

// A missing folder gives an empty list, because the error code overload yields an end iterator
// instead of throwing. Sorting is needed since the file system may return names in any order.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ModelPackNames, PlainNamesAndVersionOrder) {
  for (const char* ok : {"a", "sep-lite", "v1.2.0", "A_b.c-9"}) EXPECT_TRUE(is_plain_name(ok)) << ok;
  // Beyond separators and dot-dot, the rule also refuses a leading dot, two dots inside a name,
  // spaces and non-ASCII bytes. The leading dot matters because temporary folders in the root are
  // named that way.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", ".hidden", "a..b", "a b", "x\\y", "caf\xc3\xa9"}) {
    EXPECT_FALSE(is_plain_name(bad)) << bad;
  }
  EXPECT_FALSE(is_plain_name(std::string(256, 'a')));
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Parts compare as numbers, so 1.10 is above 1.9 and 01.5 equals 1.5. With equal parts so far,
  // the longer version is higher. The twenty nines exceed what 64 bits can hold and must still
  // rank above 2.
  const Case cases[] = {{"1.10", "1.9", 1}, {"1.2", "1.2.0", -1}, {"2.0", "2.0", 0}, {"01.5", "1.5", 0},
                        {"1.0-beta", "1.0-alpha", 1}, {"99999999999999999999", "2", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // The swapped call has to give the opposite sign, which catches a comparison that handles just
    // one side correctly.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(ModelPackInstall, SignedPackInstallsAndReadsReady) {
  TempDir tmp;
  Signer signer;
  const SigningKey keys[] = {signer.public_key};
  const fs::path src = make_pack(tmp, signer, {});
  const fs::path root = tmp.path / "models";

  auto st = install(root, src, keys);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->state, PackState::Ready);
  const fs::path dir = root / "sep-lite" / "1.2.0";
  EXPECT_EQ(st->dir, dir.string());
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"config.json", "manifest.json", "manifest.sig", "model.onnx"}));
  EXPECT_EQ(read_text(dir / "model.onnx"), read_text(src / "model.onnx"));
  EXPECT_EQ(entries(root), std::vector<std::string>{"sep-lite"});  // no temporary folder left
  // Members come in alphabetical order, and a missing reason is written as null rather than left
  // out.
  EXPECT_EQ(st->to_json(), R"({"dir":")" + dir.string() +
                               R"(","display_name":"Separator Lite","id":"sep-lite","reason":null,"state":"ready",)"
                               R"("stems":4,"tiers":["cpu","fast"],"version":"1.2.0"})");

  auto scanned = scan_result(root, keys);
  ASSERT_TRUE(scanned);
  ASSERT_EQ(scanned->size(), 1u);
  // The status returned by install and the one read back from disk have to match in full.
  EXPECT_EQ((*scanned)[0].to_json(), st->to_json());
  // Without trusted keys the same pack is not cleared for use.
  auto untrusted = scan_result(root, builtin_trusted_keys());
  ASSERT_TRUE(untrusted);
  EXPECT_EQ((*untrusted)[0].state, PackState::NotCleared);
  // This reason is the one for an empty key list. If builtin_trusted_keys() held a key, the pack
  // would fail with a signature mismatch instead, and this line would have to change.
  EXPECT_EQ((*untrusted)[0].reason, "no trusted signing key");

  // The same source is refused the second time even though its bytes are identical: an installed
  // version is never overwritten.
  auto again = install(root, src, keys);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "version_conflict");
  EXPECT_EQ(again.error().message(), "version conflict: sep-lite 1.2.0 is already installed");
}

TEST(ModelPackInstall, RefusesBadPacksAndLeavesNothing) {
  Signer signer, stranger;
  const SigningKey keys[] = {signer.public_key};
  const SigningKey other_keys[] = {stranger.public_key};
  struct Case {
    const char* what;
    std::function<void(TempDir&, fs::path&)> spoil;  // may replace the source folder
    // A span doesn't own its keys, so the arrays above have to outlive the cases.
    std::span<const SigningKey> trusted;
    std::string code;
    std::string message;
  };
  // Flips the lowest bit of one byte and keeps the length, so a size check alone wouldn't notice.
  const auto edit = [](const fs::path& file, std::size_t at) {
    std::string text = read_text(file);
    text[at] = static_cast<char>(text[at] ^ 1);
    write_text(file, text);
  };
  const std::vector<Case> cases = {
      {"no keys", [](TempDir&, fs::path&) {}, {}, "invalid_pack", "no trusted signing key"},
      {"other signer", [](TempDir&, fs::path&) {}, other_keys, "invalid_pack",
       "manifest signature does not match a trusted signing key"},
      {"manifest byte", [&](TempDir&, fs::path& src) {
         // Turns Lite into Mite inside the display name. The manifest is still well-formed JSON,
         // so the signature is the one thing that can reject it.
         edit(src / "manifest.json", read_text(src / "manifest.json").find("Lite"));
       }, keys, "invalid_pack",
       "manifest signature does not match a trusted signing key"},
      {"model byte", [&](TempDir&, fs::path& src) { edit(src / "model.onnx", 100); }, keys, "invalid_pack",
       "model.onnx: SHA-256 mismatch"},
      {"missing file", [](TempDir&, fs::path& src) { fs::remove(src / "config.json"); }, keys, "invalid_pack",
       "config.json missing"},
      {"short signature", [](TempDir&, fs::path& src) { write_text(src / "manifest.sig", "abc"); }, keys,
       "invalid_pack", "manifest.sig must hold a 64-byte Ed25519 signature"},
      {"link inside",
       [](TempDir& tmp, fs::path& src) {
         // The moved file keeps its content and the link leads to it, so the digest would still
         // match. The pack is refused for containing a link at all.
         fs::rename(src / "model.onnx", tmp.path / "outside.onnx");
         fs::create_symlink(tmp.path / "outside.onnx", src / "model.onnx");
       },
       keys, "invalid_pack", "pack contains a link: model.onnx"},
      {"dot-dot id",
       [&](TempDir& tmp, fs::path& src) {
         PackSpec spec;
         // The pack is signed with the trusted key, so the id itself is what gets refused. Column
         // 12 in the message is the closing quote of the id value.
         spec.id = "../x";
         src = make_pack(tmp, signer, spec, "src2");
       },
       keys, "invalid_pack", "manifest.json: id is not a plain name at line 1 column 12"},
      {"slash in file name",
       [&](TempDir& tmp, fs::path& src) {
         PackSpec spec;
         // Column 133 is the closing quote of this name. The text before it comes from
         // manifest_text, so a change to the display name, tiers or default id there moves the
         // number.
         spec.files = {{"sub/model.onnx", "x"}};
         // Has to come before make_pack, which would otherwise fail to write the file into the
         // missing subfolder.
         fs::create_directories(tmp.path / "src3" / "sub");
         src = make_pack(tmp, signer, spec, "src3");
       },
       keys, "invalid_pack", "manifest.json: file name is not a plain name at line 1 column 133"},
      {"duplicate member",
       [&](TempDir&, fs::path& src) {
         write_text(src / "manifest.json", R"({"id":"a","id":"b"})");
         // Signed again after the rewrite, so the duplicate field is the fault that install
         // reports.
         signer.sign(src);
       },
       keys, "invalid_pack", "manifest.json: duplicate field `id` at line 1 column 18"},
      {"no source", [](TempDir& tmp, fs::path& src) { src = tmp.path / "nowhere"; }, keys, "not_found", ""},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so nothing left by one case can hide or cause a failure in the
    // next.
    TempDir tmp;
    fs::path src = make_pack(tmp, signer, {});
    c.spoil(tmp, src);
    const fs::path root = tmp.path / "models";
    auto st = install(root, src, c.trusted);
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().code(), c.code) << c.what;
    // An empty message means the text isn't compared, as for the missing source, where the code
    // alone is checked.
    if (!c.message.empty()) {
      EXPECT_EQ(st.error().message(), c.message) << c.what;
    }
    EXPECT_TRUE(entries(root).empty()) << c.what;  // no pack, no temporary folder
    // This is where the id ../x would land: models/../x is x beside the root.
    EXPECT_FALSE(fs::exists(tmp.path / "x")) << c.what;
  }
}

TEST(ModelPackStatus, ScanReportsEachStateAndPicksDefaults) {
  TempDir tmp;
  Signer signer;
  const SigningKey keys[] = {signer.public_key};
  const fs::path root = tmp.path / "models";
  auto empty = scan_result(root, keys);  // missing root: no packs
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // A failed ASSERT in here leaves the lambda, not the test, so the test runs on and later checks
  // fail as well. Joining id and version gives every pack its own source folder, such as alpha1.9.
  const auto put = [&](const std::string& id, const std::string& version, int stems) {
    PackSpec spec;
    spec.id = id;
    spec.version = version;
    spec.stems = stems;
    auto st = install(root, make_pack(tmp, signer, spec, id + version), keys);
    ASSERT_TRUE(st) << st.error().message();
  };
  put("alpha", "1.9", 4);
  put("alpha", "1.10", 4);
  put("beta", "2.0", 6);
  put("gamma", "3.0", 6);
  // gamma's model changes after install; a stray folder without a manifest; things to ignore.
  {
    const fs::path model = root / "gamma" / "3.0" / "model.onnx";
    std::string bytes = read_text(model);
    // Same length as before, so the digest is what gives the change away.
    bytes[0] = 'Y';
    write_text(model, bytes);
  }
  // An empty version folder is still reported, as no_pack. The hidden folder, the plain file and
  // the linked folder below are not listed at all.
  fs::create_directories(root / "delta" / "0.1");
  fs::create_directories(root / ".staging-1-abc" / "x");
  write_text(root / "notes.txt", "x");
  fs::create_directory_symlink(tmp.path, root / "linked");

  auto packs = scan_result(root, keys);
  ASSERT_TRUE(packs) << packs.error().message();
  std::vector<std::string> seen;
  for (const auto& p : *packs) {
    // The version is taken from the folder name, because p.version is empty for delta, which has
    // no manifest to read it from.
    seen.push_back(p.id + " " + p.dir.substr(p.dir.rfind('/') + 1) + " " + std::string(pack_state_name(p.state)) +
                   " " + p.reason.value_or("-"));
  }
  // Sorted by id, and within an id by version order, which puts 1.9 before 1.10. Plain text order
  // would swap them.
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha 1.9 ready -", "alpha 1.10 ready -", "beta 2.0 ready -",
                                            "delta 0.1 no_pack manifest.json missing",
                                            "gamma 3.0 invalid model.onnx: SHA-256 mismatch"}));
  // Without a manifest the id comes from the folder, and the other manifest values are null.
  EXPECT_EQ((*packs)[3].to_json(), R"({"dir":")" + (root / "delta" / "0.1").string() +
                                       R"(","display_name":null,"id":"delta","reason":"manifest.json missing",)"
                                       R"("state":"no_pack","stems":null,"tiers":null,"version":null})");
  // The result points into the scanned list, so the list has to stay alive and unchanged while it
  // is used.
  const PackStatus* four = pick_default(*packs, 4);
  const PackStatus* six = pick_default(*packs, 6);
  ASSERT_TRUE(four && six);
  // Both alpha packs have 4 stems and are ready, and the higher version wins.
  EXPECT_EQ(four->version, "1.10");
  EXPECT_EQ(six->id, "beta");  // gamma is invalid
  EXPECT_EQ(pick_default(*packs, 2), nullptr);
  // Without keys no pack counts as ready, so there is no default even though the files are intact.
  auto uncleared = scan_result(root, {});
  ASSERT_TRUE(uncleared);
  EXPECT_EQ(pick_default(*uncleared, 4), nullptr);

  // A root that is a plain file is an error, unlike a missing root, which just holds no packs.
  write_text(tmp.path / "plain-file", "x");
  auto not_folder = scan_result(tmp.path / "plain-file", keys);
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().code(), "invalid_argument");
}

TEST(ModelPackRemove, RemovesOnlyPlainNamedPacksBelowTheRoot) {
  TempDir tmp;
  Signer signer;
  const SigningKey keys[] = {signer.public_key};
  const fs::path root = tmp.path / "models";
  ASSERT_TRUE(install(root, make_pack(tmp, signer, {}), keys));
  // A folder outside the root that a link inside it points at.
  fs::create_directories(tmp.path / "precious" / "1.0");
  write_text(tmp.path / "precious" / "1.0" / "keep.txt", "keep");
  fs::create_directory_symlink(tmp.path / "precious", root / "linked");

  struct Case {
    const char* id;
    const char* version;
    const char* code;
    const char* message;
  };
  // Names are checked before a path is built from them. For sep-lite the version .. would lead to
  // the models root itself, and /tmp would replace the whole path, since joining an absolute path
  // drops the left side. The name linked is plain, but it is a link, so it is reported as not
  // found.
  const Case refusals[] = {
      {"../precious", "1.0", "invalid_argument", "id: not a plain name"},
      {"", "1.0", "invalid_argument", "id: not a plain name"},
      {"sep-lite", "..", "invalid_argument", "version: not a plain name"},
      {"sep-lite", "/tmp", "invalid_argument", "version: not a plain name"},
      {"linked", "1.0", "not_found", "not found: linked 1.0"},
      {"sep-lite", "9.9", "not_found", "not found: sep-lite 9.9"},
  };
  for (const auto& c : refusals) {
    auto r = remove(root, c.id, c.version);
    ASSERT_FALSE(r) << c.id << "/" << c.version;
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // The refused removal through the link must not have touched the folder it points at.
  EXPECT_EQ(read_text(tmp.path / "precious" / "1.0" / "keep.txt"), "keep");

  ASSERT_TRUE(remove(root, "sep-lite", "1.2.0"));
  EXPECT_EQ(entries(root), std::vector<std::string>{"linked"});  // the id folder went with its last pack
  auto gone = remove(root, "sep-lite", "1.2.0");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), "not_found");
}

// An install killed while it copies leaves no pack, and the next install clears its remains.
TEST(ModelPackInstall, KilledInstallLeavesNoHalfPack) {
  TempDir tmp;
  Signer signer;
  const SigningKey keys[] = {signer.public_key};
  PackSpec spec;
  spec.files.clear();
  const fs::path src = tmp.path / "src";
  fs::create_directories(src);
  {
    // A large sparse model file: copying it takes far longer than noticing the copy began.
    std::ofstream big(src / "big.onnx", std::ios::binary);
    // Seeking to the last byte and writing it gives a file of 128 MiB that takes up hardly any
    // disk space where sparse files are supported.
    big.seekp((128 << 20) - 1);
    big.put('\1');
  }
  // Only the name is used: manifest_text hashes the file on disk. make_pack isn't called here
  // because it would overwrite the big file with this empty content.
  spec.files = {{"big.onnx", ""}};
  write_text(src / "manifest.json", manifest_text(spec, src));
  signer.sign(src);
  const fs::path root = tmp.path / "models";
  fs::create_directories(root);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it runs neither the destructors of the folders it shares
  // with the parent nor the rest of the test run.
  if (child == 0) {
    auto st = install(root, src, keys);
    ::_exit(st ? 0 : 1);
  }
  bool copying = false;
  // Polls for the temporary folder, which shows that the install has begun. 20000 rounds of 500
  // microseconds give it at least 10 seconds before the test gives up.
  for (int i = 0; i < 20000 && !copying; ++i) {
    for (const auto& name : entries(root)) copying = copying || name.starts_with(".staging-");
    if (!copying) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked after the wait, so the child is already stopped and collected when a failure ends the
  // test.
  ASSERT_TRUE(copying);
  // If the child had exited by itself, no install would have been interrupted and the checks below
  // would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the install finished before it was killed";

  EXPECT_FALSE(fs::exists(root / "sep-lite"));
  // The scan runs before the next install, so any temporary folder the killed process left is
  // still there and must not show up as a pack.
  auto packs = scan_result(root, keys);
  ASSERT_TRUE(packs);
  EXPECT_TRUE(packs->empty());
  // A later install succeeds and removes the dead process's temporary folder.
  auto st = install(root, src, keys);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->state, PackState::Ready);
  EXPECT_EQ(entries(root), std::vector<std::string>{"sep-lite"});
}

}  // namespace
}  // namespace kavrel::engine::stems::model_pack
