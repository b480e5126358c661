/*
 * Collects audio files from folders, playlists and DJ library exports into one list of entries
 * without duplicates. Each discoverMusic call builds one DiscoveryScan, and whatever finds a file
 * (folder walk, M3U reader, XML reader) hands it to addAudioFile, which filters, reads tags,
 * classifies and stores. The scan's sets and index maps span all roots of a call, and the first
 * source to name a file supplies its texts, so library exports run before the folder walks.
 * Stopping is cooperative: root loops and folder walks look at the request's flag between steps.
 * Volume detection stands beside the scan and shares a cache behind a mutex.
 */
#include "library/discovery/library_discovery_engine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include <dirent.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include "ffi/ui_worker.h"
#include "library/artist_title.h"
#include "library/catalog/volume_paths.h"
#include "library/discovery/audio_tag_scanner.h"
#include "library/key_tags.h"
#include "library/library_classification.h"
#include "library/library_keys.h"
#include "library/non_music.h"
#include "library/phrase_index.h"
#include "library/text_patterns.h"
#include "state/stores/durable_file.h"

namespace kavrel::app {

// A namespace of its own: the unity build puts several files into one translation unit.
namespace discovery_scan {

// Compared by exact equality with lower-case text that includes the dot, so the extension to test
// has to come from extensionOf.
constexpr std::array<const char16_t*, 8> kAudioExtensions{u".wav", u".mp3", u".m4a", u".aac",
                                                          u".flac", u".aiff", u".aif", u".ogg"};

// The text from the last "." of a path, lower-cased; empty without a dot.
QString extensionOf(const QString& path) {
  // The dot is searched in the whole path: "/a/Song.FLAC" gives ".flac", while "/a.b/song" gives
  // ".b/song", which matches none of the known extensions.
  const qsizetype dot = path.lastIndexOf(u'.');
  return dot < 0 ? QString() : lowerText(path.mid(dot));
}

bool isAudioExtension(const QString& extension) {
  return std::any_of(kAudioExtensions.begin(), kAudioExtensions.end(),
                     [&](const char16_t* e) { return extension == QStringView(e); });
}

bool isPlaylistExtension(const QString& extension) {
  return extension == u".m3u8" || extension == u".m3u";
}

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// stat follows links, so a link to a folder counts as a folder here. A name with a NUL is refused,
// because the C call would stop at the NUL and answer for a different, shorter path.
bool isDirectoryAt(const QString& path) {
  struct stat st {};
  const QByteArray name = encoded(path);
  return !name.contains('\0') && ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The kernel's views of processes, devices and its own state: never music, and a walk through
// them reaches the whole machine again (every /proc/<pid>/root is "/") and reads devices. Known
// by their places and, wherever such a file system is mounted, by its type.
bool isKernelPseudoFileSystemPath(const QString& canonicalPath) {
  // The character after the prefix must be a slash or the end of the path; otherwise
  // "/development" would be taken for "/dev".
  for (QLatin1StringView top : {QLatin1StringView("/proc"), QLatin1StringView("/sys"), QLatin1StringView("/dev")})
    if (canonicalPath.startsWith(top) && (canonicalPath.size() == top.size() || canonicalPath[top.size()] == u'/')) return true;
  return false;
}

// Asks the kernel for the type of the file system holding the path. A failed statfs gives false,
// so a path that cannot be queried is not excluded by this test.
bool isOnKernelPseudoFileSystem(const QByteArray& path) {
#ifdef __linux__
  struct statfs fs {};
  if (::statfs(path.constData(), &fs) != 0) return false;
  // The type of f_type is signed and its width depends on the platform; the cast lets magic
  // numbers with the top bit set compare equal where it has 32 bits.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case NSFS_MAGIC:
    case SELINUX_MAGIC:
    case BINFMTFS_MAGIC:
      return true;
    default:
      return false;
  }
#else
  (void)path;
  return false;
#endif
}

// The test by place comes first because it needs no system call. The test by type catches the same
// file systems mounted elsewhere, such as a second proc inside a chroot folder.
bool isInKernelPseudoFileSystem(const QString& canonicalPath) {
  return isKernelPseudoFileSystemPath(canonicalPath) || isOnKernelPseudoFileSystem(encoded(canonicalPath));
}

// What makes a folder the same folder whatever path leads to it (links, bind mounts).
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// QSet finds this through the argument's namespace. It must hash the same two fields that
// operator== compares, or equal folders would land in different buckets.
size_t qHash(const FolderIdentity& id, size_t seed = 0) { return qHashMulti(seed, quint64(id.device), quint64(id.inode)); }

// None when the path has a NUL, cannot be reached or is not a folder; scanDirectory then skips it.
// stat resolves links, so a link and its target give the same identity.
std::optional<FolderIdentity> folderIdentity(const QString& path) {
  struct stat st {};
  const QByteArray name = encoded(path);
  if (name.contains('\0') || ::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{st.st_dev, st.st_ino};
}

enum class ChildKind { folder, file, link, other };

struct Child {
  QString name;
  ChildKind kind = ChildKind::other;
  // The name's bytes are UTF-8 (`name` is otherwise a lossy form with U+FFFD).
  bool utf8 = true;
};

bool isUtf8Name(const char* name) {
  // Pure ASCII names, the common case, are settled by this loop; the decoder runs just for names
  // with a byte of 0x80 or above.
  const char* p = name;
  while (*p != '\0' && static_cast<unsigned char>(*p) < 0x80) ++p;
  if (*p == '\0') return true;
  // Stateless makes the decoder judge this name as a whole, without keeping bytes for a later
  // call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)QString(decoder(QByteArrayView(name)));
  return !decoder.hasError();
}

// The direct children of a folder, links not followed, in the file system's order; none when the
// folder cannot be listed.
std::optional<std::vector<Child>> listChildren(const QString& folder) {
  const QByteArray name = encoded(folder);
  if (name.contains('\0')) return std::nullopt;
  DIR* dir = ::opendir(name.constData());
  if (!dir) return std::nullopt;
  std::vector<Child> children;
  while (const dirent* entry = ::readdir(dir)) {
    const char* n = entry->d_name;
    // Drops "." and "..", since following ".." would lead the walk upwards. Other names with a
    // leading dot stay in the list, and the callers decide about them.
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    // decodeName may lose information, so the UTF-8 test runs on the raw bytes and its result
    // travels with the child.
    Child child{QFile::decodeName(n), ChildKind::other, isUtf8Name(n)};
    unsigned char type = entry->d_type;
    // Some file systems do not fill in d_type. lstat rather than stat keeps a link reported as a
    // link; if it fails, the child ends up as ChildKind::other.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      // Built from the raw bytes of the entry and not from the decoded name, which would not lead
      // back to the file when the name is not UTF-8.
      const QByteArray full = name + '/' + QByteArray(n);
      if (::lstat(full.constData(), &st) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    child.kind = type == DT_DIR ? ChildKind::folder : type == DT_REG ? ChildKind::file : type == DT_LNK ? ChildKind::link : ChildKind::other;
    children.push_back(std::move(child));
  }
  ::closedir(dir);
  return children;
}

// Keeps a single slash when the folder is the root: "/" and "Music" give "/Music", not "//Music".
QString joinPath(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Gives a label for a chosen folder: "/media/SSD/" gives "SSD". A path made up of slashes alone
// has no segment and is returned as it is.
QString lastNonEmptySegment(const QString& path) {
  const QStringList parts = QString(path).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
  return parts.isEmpty() ? path : parts.last();
}

// Expects a lower-case path with slashes, and a folder needs its closing slash to match, which
// scanDirectory appends. "/drum_stems_v2/" matches as "drum_", "stems" and "_v2"; "/systems/" does
// not, because a prefix before "stems" has to end in an underscore. "/take1/" to "/take99/" match,
// "/take100/" does not.
const QRegularExpression& productionStemDirRe() {
  static const QRegularExpression re = compileEcmaPattern(
      uR"(/(?:[a-z0-9._-]*_)?stems(?:_[a-z0-9._-]+)?/|/(?:conformed|aligned|build)_[a-z0-9._-]+/|/[a-z0-9._-]*video[_ ]engine/|/[^/]*app[_ ]data/|/take\d{1,2}/)",
      false);
  return re;
}

// Group 1 is the text inside round or square brackets that contains one of the version words:
// "Song (Extended Mix)" captures "Extended Mix".
const QRegularExpression& mixVersionRe() {
  static const QRegularExpression re = compileEcmaPattern(
      uR"([\(\[]([^\)\]]*(?:mix|remix|edit|vip|dub|bootleg|rework|version|instrumental|acoustic|live)[^\)\]]*)[\)\]])",
      true);
  return re;
}

QStringList textList(std::initializer_list<const char16_t*> items) {
  QStringList out;
  out.reserve(qsizetype(items.size()));
  for (const char16_t* item : items) out << QString::fromUtf16(item);
  return out;
}

// Built on first use and then shared; the language makes that first initialization thread-safe.
// The fragments are lower-case with a slash at both ends, so they match whole folder names.
// "/loopmasters" has no closing slash and so also matches folders that merely begin with it.
const PhraseIndex& sampleOrSystemFragments() {
  static const PhraseIndex index(textList({
    u"/assets/fx/", u"/assets/mc/", u"/samples/", u"/sample packs/", u"/sample_packs/", u"/samplepack/",
    u"/loops/", u"/loop packs/", u"/one-shots/", u"/one shots/", u"/oneshots/", u"/sfx/", u"/soundfx/",
    u"/sound_fx/", u"/sound effects/", u"/sound_effects/", u"/fx/", u"/stems/", u"/stem_cache/",
    u"/stem-cache/", u"/layers/", u"/conformed/", u"/varispeed/", u"/page_audio/", u"/palette_audition/",
    u"/_ideas/", u"/options/", u"/work/", u"/out/set/", u"/mix/pre/", u"/ext_remix/", u"/ai sounds/",
    u"/sample browser/", u"/visual loops/", u"/loopmasters", u"/video_engine/", u"/youtube_production/",
    u"/app data/", u"/harvester/", u"/demucs/", u"/htdemucs/", u"/separated/", u"/stem_splits/",
    u"/stems_output/", u"/audio_stems/", u"/moises/", u"/lalal/", u"/uvr/", u"/spleeter/", u"/stemroller/",
    u"/ripx/", u"/neural mix/", u"/serato stems/", u"/cymatics/", u"/loopcloud/", u"/native instruments/",
    u"/maschine/", u"/mpc/", u"/bounces/", u"/drum kits/", u"/drum_kits/", u"/drumkits/", u"/vocals_only/",
    u"/instrumentals/", u"/acapellas/", u"/acappellas/", u"/dj tools/", u"/dj_tools/", u"/djtools/",
    u"/drops/", u"/jingles/", u"/stingers/", u"/audio music apps/", u"/garageband/", u"/logic pro/",
    u"/splice/", u"/ableton/user library/", u"/fl studio/data/patches/", u"/kavreldj renders/",
    u"/_serato_/recording/", u"/pioneerdj/sampler/", u"/.trash/", u"/library/caches/", u"/library/audio/",
    u"/library/sounds/", u"/system/library/", u"/caches/", u"/cache/", u"/application support/",
    u"/containers/", u"/group containers/", u"/audiobooks/", u"/audiobook/", u"/podcasts/", u"/podcast/",
    u"/voice memos/", u"/voicememos/", u"/voice recordings/", u"/call recordings/", u"/recordings/",
    u"/dictation/", u"/interviews/", u"/lectures/", u"/meetings/", u"/narration/", u"/movies/",
    u"/screen recordings/", u"/messages/", u"/whatsapp/", u"/telegram/", u"/slack/", u"/discord/", u"/zoom/",
    u"/capcut/", u"/imovie/", u"/final cut/", u"/premiere/", u"/davinci/", u"/logic/", u"/music/tv/",
    u"/music/movies/", u"/volumes/devprojects/", u"/node_modules/", u"/.git/", u"/target/debug/",
    u"/target/release/",
  }));
  return index;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Percent-decoding that gives none for a stray "%" or bytes that are not UTF-8.
std::optional<QString> percentDecode(const QString& text) {
  if (!text.contains(u'%')) return text;
  // An escape stands for a byte, not a character, so the work is done on UTF-8 bytes: "caf%C3%A9"
  // yields the bytes C3 A9, which the decoder below joins into one "é".
  const QByteArray in = text.toUtf8();
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // A "%" needs two hex digits after it. "100% Pure.mp3" therefore gives none, and
    // _decodeFileUrlOrRelative falls back to the text as written, so a file with a plain percent
    // sign in its name is still found.
    if (i + 2 >= in.size() || !isHexDigit(in[i + 1]) || !isHexDigit(in[i + 2])) return std::nullopt;
    out += char(in.mid(i + 1, 2).toInt(nullptr, 16));
    i += 2;
  }
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString decoded = decoder(out);
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

// The value of `name="…"` in an element's attribute text (the first match anywhere), unescaped;
// none when missing.
std::optional<QString> attributeValue(QStringView attributes, QStringView name) {
  // The opening quote is part of the needle, so the search is case-sensitive and needs double
  // quotes directly after the equals sign; name='x' gives none.
  const QString needle = name.toString() + QStringLiteral("=\"");
  const qsizetype at = attributes.indexOf(needle);
  if (at < 0) return std::nullopt;
  const qsizetype from = at + needle.size();
  const qsizetype end = attributes.indexOf(u'"', from);
  if (end < 0) return std::nullopt;
  return LibraryDiscoveryEngine::_xmlUnescape(attributes.mid(from, end - from).toString());
}

std::optional<double> numberOf(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const double value = text->trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Lets callers pass empty text freely: the M3U reader hands over an empty pending title, and it
// counts as missing.
bool notBlank(const std::optional<QString>& text) { return text && !text->trimmed().isEmpty(); }

// What a playlist or library export says about a file. In addAudioFile a title, artist, album or
// genre given here wins over the file's own tags, while bpm, duration and key just fill in what
// the tags lack. playlistName does not describe the track; it records membership in a playlist.
struct AddOverrides {
  std::optional<QString> title{};
  std::optional<QString> artist{};
  std::optional<QString> album{};
  std::optional<QString> genre{};
  std::optional<double> bpm{};
  std::optional<double> duration{};
  std::optional<QString> key{};
  std::optional<QString> playlistName{};
};

// Both ends belong to the range, and a missing value is out of range.
bool bpmInRange(const std::optional<double>& bpm) { return bpm && *bpm >= 40 && *bpm <= 240; }

// One discoverMusic call: the entries found, the duplicate maps and the walk.
class DiscoveryScan {
 public:
  // The scan keeps a reference to the request, so the request must outlive it.
  explicit DiscoveryScan(const DiscoveryRequest& request) : request_(request) {
    for (const QString& folder : request.excludedFolders) {
      // Excluded folders are stored in the form isExcludedByUserRoot compares with: canonical,
      // lower-case and ending in a slash.
      QString root = lowerText(canonicalizePath(folder));
      if (!root.endsWith(u'/')) root += u'/';
      // A root that comes down to "/" is dropped, because as a prefix it would exclude the whole
      // file system.
      if (root.size() > 1) excludedRoots_ << root;
    }
    for (const QString& alias : request.ownArtistAliases) aliases_ << alias;
  }

  // Moves the members out, so it can be called just on a scan that is being given up, as in
  // std::move(scan).takeResult(); the scan must not be used afterwards.
  LibraryDiscoveryScanResult takeResult() && {
    LibraryDiscoveryScanResult out;
    out.entries = std::move(entries_);
    out.playlistPaths = std::move(playlists_);
    out.sourceSummaries = std::move(summaries_);
    out.skippedNameFiles = skippedNameFiles_;
    out.skippedNameFolders = skippedNameFolders_;
    out.firstSkippedName = std::move(firstSkippedName_);
    out.studioFolderFiles = int(studioLeftOut_.size());
    out.firstStudioFolder = std::move(firstStudioFolder_);
    out.moreStudioFolders = moreStudioFolders_;
    out.studioFolderFilesCapped = studioCountCapped_;
    return out;
  }

  // An audio file left out as studio or work material: counted when a folder of its path is the
  // reason, the first such folder remembered.
  void noteStudioFolder(const QString& canonical, const QString& file) {
    // The real location is asked first. The path as found comes second, for a file reached through
    // a studio folder whose link leads out of it.
    QString folder = excludedStudioFolderOf(canonical);
    if (folder.isEmpty()) folder = excludedStudioFolderOf(file);
    if (folder.isEmpty()) return;
    // A set of paths and not a counter, so a file met twice, for example in a folder and in a
    // playlist, counts once.
    studioLeftOut_.insert(lowerText(canonical));
    if (firstStudioFolder_.isEmpty())
      firstStudioFolder_ = folder;
    else if (folder != firstStudioFolder_)
      moreStudioFolders_ = true;
  }

  // A folder the walk does not enter as studio or work material: the audio files in it and in
  // the folders below it are counted as left out by that rule, without being read and without
  // following links (a hidden folder is not told of). The listing shares the walk's cap: past
  // kMaxEntries listed entries the count stops, and is told as a lower bound.
  void notePrunedStudioFolder(const QString& name, const QString& path) {
    if (name.startsWith(u'.')) return;
    // An explicit stack instead of recursion, so deep folder trees cost heap memory and not call
    // stack.
    std::vector<QString> stack{path};
    while (!stack.empty() && !stopped()) {
      const QString folder = stack.back();
      stack.pop_back();
      const std::optional<std::vector<Child>> children = listChildren(folder);
      if (!children) continue;
      for (const Child& child : *children) {
        // Every listed child counts, audio or not, and the number runs on over all pruned folders
        // of the scan. The cap therefore bounds the total listing work and not that of a single
        // folder.
        if (++prunedListed_ > LibraryDiscoveryEngine::kMaxEntries) {
          studioCountCapped_ = true;
          return;
        }
        if (!child.utf8) continue;
        const QString at = joinPath(folder, child.name);
        if (child.kind == ChildKind::folder) {
          if (!child.name.startsWith(u'.')) stack.push_back(at);
          continue;
        }
        // A link is counted by its own name, never followed.
        if ((child.kind != ChildKind::file && child.kind != ChildKind::link) || !isAudioExtension(extensionOf(child.name)))
          continue;
        // The outermost folder the rule names (the pruned folder, or a studio folder above it).
        QString rule = excludedStudioFolderOf(at);
        // When the path rule names no folder for this file, the pruned folder itself is given as
        // the reason.
        if (rule.isEmpty()) rule = path;
        studioLeftOut_.insert(lowerText(at));
        if (firstStudioFolder_.isEmpty())
          firstStudioFolder_ = rule;
        else if (rule != firstStudioFolder_)
          moreStudioFolders_ = true;
      }
    }
  }

  // A child whose name is not UTF-8: an audio or playlist file, a folder or a link that the
  // scan would have taken is counted, the first one remembered as shown.
  void noteUnusableName(const Child& child, const QString& shownPath) {
    // The lossy name is good enough here: replacement characters stand just for the bad bytes, so
    // a name with one broken letter before ".mp3" still ends in ".mp3".
    const QString extension = extensionOf(child.name);
    const bool wanted = isAudioExtension(extension) || isPlaylistExtension(extension);
    if (child.kind == ChildKind::folder) {
      // A folder that the walk would have skipped anyway is no loss and is not reported.
      if (isSkippedStudioDirectory(child.name, shownPath)) return;
      ++skippedNameFolders_;
    } else if ((child.kind == ChildKind::file || child.kind == ChildKind::link) && wanted) {
      ++skippedNameFiles_;
    } else {
      return;
    }
    // This path can contain U+FFFD and is meant for showing; it need not lead back to the file.
    if (firstSkippedName_.isEmpty()) firstSkippedName_ = shownPath;
  }

  // Relaxed order is enough because the flag announces no other data. A request without a control
  // object cannot be stopped.
  bool stopped() const { return request_.control && request_.control->stop.load(std::memory_order_relaxed); }
  std::size_t entryCount() const { return entries_.size(); }
  bool full() const { return entries_.size() >= std::size_t(LibraryDiscoveryEngine::kMaxEntries); }

  // Reports how far the list grew since `before`: from 10 to 13 entries gives "~/Music (3)". An
  // entry replaced in place does not count, and a source that added nothing gets no line.
  void summarize(const QString& label, std::size_t before) {
    if (entries_.size() > before) summaries_ << QStringLiteral("%1 (%2)").arg(label).arg(entries_.size() - before);
  }

  bool isExcludedByUserRoot(const QString& lowerCanonical) const {
    // The added slash covers the excluded folder itself. With the root "/music/old/", both
    // "/music/old" and "/music/old/a.mp3" are excluded, but "/music/older/a.mp3" is not.
    const QString withSlash = lowerCanonical + u'/';
    return std::any_of(excludedRoots_.begin(), excludedRoots_.end(), [&](const QString& root) {
      return lowerCanonical.startsWith(root) || withSlash == root;
    });
  }

  // The one way into the entry list. The steps run from cheap to costly: path rules, duplicate
  // checks, then opening the file for its tags, then the rules that need the resolved names. A
  // file that fails a step is dropped without an error.
  void addAudioFile(const QString& file, const AddOverrides& o = {}) {
    if (full()) return;
    if (file.isEmpty() || encoded(file).contains('\0') || !QFileInfo::exists(file)) return;
    const QString canonical = canonicalizePath(file);
    const QString key = lowerText(canonical);
    if (isExcludedByUserRoot(key) || isInKernelPseudoFileSystem(canonical)) return;
    if (isExcludedStudioOrWipPath(canonical) || isExcludedStudioOrWipPath(file)) {
      noteStudioFolder(canonical, file);
      return;
    }
    // Stands before the duplicate check so that a file already found elsewhere is still added to
    // each playlist that names it.
    if (o.playlistName) {
      const QString name = o.playlistName->trimmed();
      if (!name.isEmpty()) playlistPathsFor(name) << canonical;
    }
    if (seen_.contains(key)) return;
    // Marked before the remaining checks, so a file rejected further down is not opened and judged
    // again when another source names it.
    seen_.insert(key);

    // The same song in another format of the same folder: the better format stays. (A basename
    // key whose entry was replaced by another project version no longer names that entry.)
    std::optional<std::size_t> basenameIndex;
    // The stored index is trusted only if the entry there still gives the same key. Example: with
    // "Song.mp3" stored and "Song.flac" arriving in the same folder, the newcomer replaces it if
    // its format ranks higher; at equal rank the earlier one stays.
    const QString basenameKey = sameFolderBasenameKey(canonical);
    if (const auto it = byBasename_.constFind(basenameKey);
        it != byBasename_.cend() && sameFolderBasenameKey(entries_[*it].path) == basenameKey) {
      if (formatPriority(canonical) <= formatPriority(entries_[*it].path)) return;
      basenameIndex = *it;
    }
    // Versions of one production project: the latest version stays.
    std::optional<QString> versionKey;
    std::optional<std::size_t> versionIndex;
    // `key` is lower-case, so "FINAL" and "Final" folders qualify as well. Files outside such a
    // folder take no part in version matching.
    if (key.contains(QStringLiteral("/final/"))) {
      versionKey = canonicalProjectVersionKey(canonical);
      if (const auto it = byVersion_.constFind(*versionKey); it != byVersion_.cend()) {
        versionIndex = *it;
        if (!basenameIndex) {
          const QString& old = entries_[*it].path;
          const std::int64_t rank = projectVersionRank(canonical);
          const std::int64_t oldRank = projectVersionRank(old);
          // A newcomer needs a higher version rank, or the same rank with a better format; on a
          // full tie the stored file stays and this one is dropped.
          if (!(rank > oldRank || (rank == oldRank && formatPriority(canonical) > formatPriority(old)))) return;
        }
      }
    }

    // Opens the file, which is why the path and duplicate checks come before it.
    const AudioHeaderProbeResult tags = AudioTagScanner::probeFile(canonical);
    std::optional<double> duration;
    if (tags.durationS && *tags.durationS > 0)
      duration = tags.durationS;
    else if (o.duration && *o.duration > 0)
      duration = o.duration;
    const std::optional<QString> artistIn = notBlank(o.artist) ? o.artist : tags.artist;
    const std::optional<QString> titleIn = notBlank(o.title) ? o.title : tags.title;
    // Runs even when both texts are missing, since the path is passed as well; the non-music check
    // and the classification below use its results and not the raw tags.
    const auto [artist, title] = resolveArtistAndTitle(canonical, artistIn, titleIn);
    const QString album = notBlank(o.album) ? o.album->trimmed() : tags.album.value_or(QString());
    const QString genreText = notBlank(o.genre) ? o.genre->trimmed() : tags.genre.value_or(QString());
    std::optional<double> bpm;
    // The tag is tried first and the override second. If neither lies within 40 to 240, bpm stays
    // empty and the classifier receives 0.
    if (bpmInRange(tags.bpm))
      bpm = tags.bpm;
    else if (bpmInRange(o.bpm))
      bpm = o.bpm;
    // The override key is tried when the tag is missing or does not normalize, so an unreadable
    // key tag does not hide a usable one from the library export.
    std::optional<QString> camelot = normalizeKeyTag(tags.musicalKey);
    if (!camelot) camelot = normalizeKeyTag(o.key);

    // Needs the resolved artist, title, album and genre, so it cannot move ahead of reading the
    // tags.
    if (isNonMusicAudioFile(album, artist, genreText, canonical, title)) return;
    const TrackClassification c = classifyTrack(artist, canonical, genreText, title, duration.value_or(0),
                                                ClassifyOptions{album, bpm.value_or(0), aliases_});
    DiscoveredAudioEntry entry{canonical, title,      artist,      c.canonicalGenre, album,
                               bpm,       camelot,    duration,    tags.rating,      c.libraryUse,
                               c.sampleCategory,      c.folderId};
    if (basenameIndex) {
      // Overwriting in place keeps the positions of all other entries, so the indexes held in the
      // two maps stay valid.
      entries_[*basenameIndex] = std::move(entry);
    } else if (!versionIndex) {
      entries_.push_back(std::move(entry));
      const std::size_t index = entries_.size() - 1;
      byBasename_.insert(basenameKey, index);
      if (versionKey) byVersion_.insert(*versionKey, index);
    } else {
      entries_[*versionIndex] = std::move(entry);
      // The replaced file's own basename key still points at this slot. The key comparison at the
      // lookup detects that, because the path stored here now gives another key.
      byBasename_.insert(basenameKey, *versionIndex);
    }
  }

  void parseM3uFile(const QString& file) {
    // The playlist takes its name from the file name without the extension.
    QString name = lastPathSegment(QString(file).replace(u'\\', u'/'));
    const QString lower = lowerText(name);
    if (lower.endsWith(QStringLiteral(".m3u8")))
      name.chop(5);
    else if (lower.endsWith(QStringLiteral(".m3u")))
      name.chop(4);
    QByteArray bytes;
    try {
      bytes = readWholeFile(file);
    } catch (...) {
      return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    // A playlist that is not UTF-8 is ignored as a whole, since wrongly decoded paths would not
    // lead to the files.
    if (decoder.hasError()) return;
    const QString folder = QFileInfo(file).absolutePath();
    // Texts from an #EXTINF line wait here for the next path line.
    QString pendingTitle;
    QString pendingArtist;
    for (QStringView raw : QStringView(text).split(u'\n')) {
      // Trimming also removes the carriage return that remains from CRLF line ends.
      const QString line = raw.trimmed().toString();
      if (line.isEmpty()) continue;
      if (line.startsWith(QStringLiteral("#EXTINF:"))) {
        const qsizetype comma = line.indexOf(u',');
        if (comma < 0 || comma + 1 >= line.size()) continue;
        const QString info = line.mid(comma + 1).trimmed();
        // "#EXTINF:215,Anna - Blue - Live" gives the artist "Anna" and the title "Blue - Live",
        // because the first " - " divides. Without that separator the whole text is the title.
        const qsizetype dash = info.indexOf(QStringLiteral(" - "));
        if (dash > 0) {
          pendingArtist = info.left(dash).trimmed();
          pendingTitle = info.mid(dash + 3).trimmed();
        } else if (!info.isEmpty()) {
          pendingTitle = info;
        }
        continue;
      }
      if (line.startsWith(u'#')) continue;
      const QString path = LibraryDiscoveryEngine::_decodeFileUrlOrRelative(line, folder);
      if (isAudioExtension(extensionOf(path)))
        addAudioFile(path, AddOverrides{.title = pendingTitle, .artist = pendingArtist, .playlistName = name});
      // Cleared after any path line, even one with an unsupported extension, so that its texts do
      // not slide on to the next file.
      pendingTitle.clear();
      pendingArtist.clear();
    }
  }

  // Searches the text for known markers instead of parsing XML. The three formats are tried in
  // turn on the same file, and one that does not apply finds no markers. Files above the size
  // limit or unreadable ones add nothing.
  void parseDjLibraryXmlFile(const QString& file) {
    const QFileInfo info(file);
    if (info.size() > LibraryDiscoveryEngine::kMaxLibraryFileBytes) return;
    QString text;
    try {
      // Unlike the playlist reader, this replaces invalid bytes and goes on, so one damaged name
      // does not cost the whole collection.
      text = QString::fromUtf8(readWholeFile(file));
    } catch (...) {
      return;
    }
    const QString folder = info.absolutePath();
    // Relative locations are resolved against the folder of the library file.
    auto location = [&](const std::optional<QString>& value) -> std::optional<QString> {
      if (!value || value->isEmpty()) return std::nullopt;
      return LibraryDiscoveryEngine::_decodeFileUrlOrRelative(*value, folder);
    };
    // A view into `text`; the attribute views below point there too, so `text` must not change
    // while they are in use.
    const QStringView all(text);

    // rekordbox collection: <TRACK Location="file://localhost/…" Name="…" …>
    for (qsizetype at = all.indexOf(u"<TRACK "); at >= 0 && !full(); at = all.indexOf(u"<TRACK ", at + 7)) {
      const qsizetype end = all.indexOf(u'>', at);
      if (end < 0) break;
      // 7 is the length of "<TRACK "; the view covers what lies between it and the closing
      // bracket.
      const QStringView attrs = all.mid(at + 7, end - at - 7);
      const std::optional<QString> path = location(attributeValue(attrs, u"Location"));
      // A TRACK element without a Location names no file, as with the references inside rekordbox
      // playlists.
      if (!path) continue;
      addAudioFile(*path, AddOverrides{.title = attributeValue(attrs, u"Name"),
                                       .artist = attributeValue(attrs, u"Artist"),
                                       .album = attributeValue(attrs, u"Album"),
                                       .genre = attributeValue(attrs, u"Genre"),
                                       .bpm = numberOf(attributeValue(attrs, u"AverageBpm")),
                                       .duration = numberOf(attributeValue(attrs, u"TotalTime")),
                                       .key = attributeValue(attrs, u"Tonality")});
    }

    // VirtualDJ database: <Song FilePath="…"> <Tags Author="…" Title="…" Bpm="0.5" …/> </Song>
    for (qsizetype at = all.indexOf(u"<Song "); at >= 0 && !full(); at = all.indexOf(u"<Song ", at)) {
      const qsizetype tagEnd = all.indexOf(u'>', at);
      if (tagEnd < 0) break;
      const qsizetype close = all.indexOf(u"</Song>", tagEnd);
      if (close < 0) break;
      const QStringView songAttrs = all.mid(at + 6, tagEnd - at - 6);
      const QStringView body = all.mid(tagEnd + 1, close - tagEnd - 1);
      // Moves past "</Song>" (7 characters) before any `continue`. The loop step searches from
      // `at` itself, so without this the same song would be found forever.
      at = close + 7;
      const std::optional<QString> path = location(attributeValue(songAttrs, u"FilePath"));
      if (!path) continue;
      QStringView tags;
      // A song without a Tags element leaves the view empty; its attributes then come out missing
      // and the file's own tags are used.
      if (const qsizetype t = body.indexOf(u"<Tags "); t >= 0) {
        const qsizetype e = body.indexOf(u'>', t);
        tags = e < 0 ? body.mid(t + 6) : body.mid(t + 6, e - t - 6);
      }
      // A value between 0.1 and 2.0 is read as seconds per beat: 0.5 becomes 60 / 0.5 = 120.
      // Anything else passes unchanged, and addAudioFile drops it when it is outside 40 to 240.
      std::optional<double> bpm = numberOf(attributeValue(tags, u"Bpm"));
      // VirtualDJ stores the beat length in seconds.
      if (bpm && *bpm > 0.1 && *bpm < 2.0) bpm = 60.0 / *bpm;
      addAudioFile(*path, AddOverrides{.title = attributeValue(tags, u"Title"),
                                       .artist = attributeValue(tags, u"Author"),
                                       .album = attributeValue(tags, u"Album"),
                                       .genre = attributeValue(tags, u"Genre"),
                                       .bpm = bpm,
                                       .key = attributeValue(tags, u"Key")});
    }

    // Apple Music / iTunes property list.
    if (!all.contains(u"<plist")) return;
    static const QString marker = QStringLiteral("<key>Location</key>");
    // The patterns of one property-list key: "<key>Name</key> <string>…</string>" and the
    // integer form; compiled once.
    static const auto pattern = [](const char* name, const char* value) {
      return QRegularExpression(QStringLiteral("<key>%1</key>\\s*%2").arg(QLatin1String(name), QLatin1String(value)));
    };
    // Static, because these patterns are applied to each track of the list and compiling them each
    // time would be costly.
    static const std::array<std::pair<const char*, QRegularExpression>, 5> strings{{
        {"Location", pattern("Location", "<string>([^<]*)</string>")},
        {"Name", pattern("Name", "<string>([^<]*)</string>")},
        {"Artist", pattern("Artist", "<string>([^<]*)</string>")},
        {"Genre", pattern("Genre", "<string>([^<]*)</string>")},
        {"Album", pattern("Album", "<string>([^<]*)</string>")},
    }};
    static const QRegularExpression totalTime = pattern("Total Time", "<integer>(\\d+)</integer>");
    static const QRegularExpression bpmValue = pattern("BPM", "<integer>(\\d+)</integer>");
    auto stringValue = [](const QString& dict, const char* name) -> std::optional<QString> {
      for (const auto& [key, re] : strings) {
        if (std::strcmp(key, name) != 0) continue;
        const QRegularExpressionMatch m = re.match(dict);
        if (!m.hasMatch()) return std::nullopt;
        return LibraryDiscoveryEngine::_xmlUnescape(m.captured(1));
      }
      return std::nullopt;
    };
    auto integerValue = [](const QString& dict, const QRegularExpression& re) -> std::optional<double> {
      const QRegularExpressionMatch m = re.match(dict);
      if (!m.hasMatch()) return std::nullopt;
      return numberOf(m.captured(1));
    };
    for (qsizetype at = all.indexOf(marker); at >= 0 && !full(); at = all.indexOf(marker, at + marker.size())) {
      // The nearest "<dict>" before the marker and the nearest "</dict>" after it enclose the
      // track, which works because a track's dictionary holds no further one.
      const qsizetype start = all.lastIndexOf(u"<dict>", at);
      const qsizetype end = all.indexOf(u"</dict>", at);
      if (start < 0 || end < 0 || start > end) continue;
      // The patterns search just this cut-out, so a track without a Name cannot pick up the name
      // of the next one.
      const QString dict = all.mid(start, end - start).toString();
      const std::optional<QString> path = location(stringValue(dict, "Location"));
      if (!path) continue;
      std::optional<double> duration = integerValue(dict, totalTime);
      // The property list gives the time in milliseconds: 215000 becomes 215 seconds.
      if (duration) *duration /= 1000.0;
      addAudioFile(*path, AddOverrides{.title = stringValue(dict, "Name"),
                                       .artist = stringValue(dict, "Artist"),
                                       .album = stringValue(dict, "Album"),
                                       .genre = stringValue(dict, "Genre"),
                                       .bpm = integerValue(dict, bpmValue),
                                       .duration = duration});
    }
  }

  // Walks depth-first with an explicit stack, and a root that is not a folder adds nothing. The
  // walk ends when the stack is empty, the entry list is full or a stop is asked for; entries
  // found by then stay in all cases.
  void scanDirectory(const QString& root, const QString& label) {
    if (!isDirectoryAt(root)) return;
    const std::size_t before = entries_.size();
    std::vector<QString> stack{root};
    std::int64_t counted = 0;
    try {
      while (!stack.empty() && !full() && !stopped()) {
        const QString folder = stack.back();
        stack.pop_back();
        const QString canonical = canonicalizePath(folder);
        const QString key = lowerText(canonical);
        // Checked for each folder and not just the root, because a link can lead from an allowed
        // place into an excluded one.
        if (isExcludedByUserRoot(key) || isInKernelPseudoFileSystem(canonical)) continue;
        // Each folder once per run, however many links lead to it: this also ends link cycles.
        // Folders whose names differ only in letter case are different folders here.
        const std::optional<FolderIdentity> identity = folderIdentity(folder);
        if (!identity || visitedFolders_.contains(*identity)) continue;
        visitedFolders_.insert(*identity);
        // A project folder with a final folder is replaced by it: the final folder goes on the
        // stack and the project's other children are not listed. The comparison of paths lets a
        // folder that resolves to itself be walked normally.
        if (const std::optional<QString> final = LibraryDiscoveryEngine::resolveCanonicalProjectFinalDir(folder);
            final && lowerText(canonicalizePath(*final)) != key) {
          stack.push_back(*final);
          continue;
        }
        const QString ownName = lowerText(lastPathSegment(QString(folder).replace(u'\\', u'/')));
        // In a final or master folder just the files beside each other count; its subfolders are
        // not entered.
        const bool finalFolder = ownName == u"final" || ownName == u"master" || ownName == u"masters";
        const std::optional<std::vector<Child>> children = listChildren(folder);
        if (!children) continue;
        // The application's own club USB export holds copies of library tracks under Contents.
        const bool ownExport = LibraryDiscoveryEngine::isOwnClubExportRoot(folder);
        for (const Child& child : *children) {
          ++counted;
          // A progress count that another thread can read while the walk runs; relaxed order
          // suffices for a plain number.
          if (request_.control) request_.control->listedEntries.fetch_add(1, std::memory_order_relaxed);
          // The stop flag is also polled inside large folders, once per kYieldEvery listed
          // children. This way out has to write the summary itself, since it passes by the one at
          // the end.
          if (counted % LibraryDiscoveryEngine::kYieldEvery == 0 && stopped()) return summarize(label, before);
          if (full()) break;
          const QString path = joinPath(folder, child.name);
          if (!child.utf8) {
            noteUnusableName(child, path);
            continue;
          }
          switch (child.kind) {
            case ChildKind::folder:
              // The slash is appended because the pattern needs a folder name closed on both
              // sides; without it the last folder of the path would not match.
              if (finalFolder || productionStemDirRe().match(normalizedLowerPath(path) + u'/').hasMatch()) break;
              if (isSkippedStudioDirectory(child.name, path)) {
                notePrunedStudioFolder(child.name, path);
                break;
              }
              if (ownExport && lowerText(child.name) == u"contents") break;
              stack.push_back(path);
              break;
            case ChildKind::file: {
              const QString extension = extensionOf(path);
              if (isAudioExtension(extension))
                addAudioFile(path);
              else if (isPlaylistExtension(extension))
                parseM3uFile(path);
              break;
            }
            case ChildKind::link: {
              // canonicalFilePath is empty for a broken link, and such a link is skipped.
              const QFileInfo target(QFileInfo(path).canonicalFilePath());
              if (target.filePath().isEmpty()) break;
              if (target.isDir()) {
                // The rule sees the link's own name together with the target's path. The target
                // goes on the stack, so everything found below carries real paths; link cycles end
                // at the visited check above.
                if (!isSkippedStudioDirectory(child.name, target.filePath())) stack.push_back(target.filePath());
              } else if (target.isFile() && isAudioExtension(extensionOf(target.filePath()))) {
                addAudioFile(target.filePath());
              }
              break;
            }
            case ChildKind::other: break;
          }
        }
      }
    } catch (...) {
      // An unexpected fault ends the walk of this root; what it found stays.
    }
    summarize(label, before);
  }

  // Handles a root chosen by the caller: a library file, a playlist, a single audio file or a
  // folder. The type of a file is decided by its extension, in any letter case.
  void scanFileOrFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isFile()) {
      const QString lower = lowerText(path);
      const std::size_t before = entries_.size();
      if (lower.endsWith(QStringLiteral(".xml")) || lower.endsWith(QStringLiteral(".nml"))) {
        parseDjLibraryXmlFile(path);
      } else if (lower.endsWith(QStringLiteral(".m3u8")) || lower.endsWith(QStringLiteral(".m3u"))) {
        parseM3uFile(path);
      } else {
        // Returns before the summary: a single file gets no line of its own.
        addAudioFile(path);
        return;
      }
      summarize(lastPathSegment(QString(path).replace(u'\\', u'/')), before);
    } else if (info.isDir()) {
      scanDirectory(path, lastNonEmptySegment(path));
    }
  }

  // The usual export places are tried without knowing whether they exist, so a missing file is
  // passed over silently.
  void scanLibraryExport(const QString& path, const QString& label) {
    if (stopped() || !QFileInfo(path).isFile()) return;
    const std::size_t before = entries_.size();
    parseDjLibraryXmlFile(path);
    summarize(label, before);
  }

 private:
  // Playlists are merged by exact name: two files "Party.m3u" in different folders feed one list.
  // The order of first appearance is kept. The reference holds until the next playlist is
  // appended, so use it at once.
  QStringList& playlistPathsFor(const QString& name) {
    if (const auto it = playlistIndex_.constFind(name); it != playlistIndex_.cend()) return playlists_[*it].second;
    playlistIndex_.insert(name, playlists_.size());
    playlists_.emplace_back(name, QStringList());
    return playlists_.back().second;
  }

  const DiscoveryRequest& request_;
  // Lower-case canonical folders, each ending in a slash.
  QStringList excludedRoots_;
  QStringList aliases_;
  // Lower-case canonical paths of the files already handled, including those rejected after that
  // point.
  QSet<QString> seen_;
  // Kept across all roots of the scan, so overlapping roots, such as a volume and a folder inside
  // it, are not walked twice.
  QSet<FolderIdentity> visitedFolders_;
  // This map and byVersion_ hold positions in entries_. They stay valid because entries are
  // appended or overwritten but not removed.
  QHash<QString, std::size_t> byBasename_;
  QHash<QString, std::size_t> byVersion_;
  std::vector<DiscoveredAudioEntry> entries_;
  std::vector<std::pair<QString, QStringList>> playlists_;
  QHash<QString, std::size_t> playlistIndex_;
  QStringList summaries_;
  int skippedNameFiles_ = 0;
  int skippedNameFolders_ = 0;
  QSet<QString> studioLeftOut_;
  QString firstStudioFolder_;
  bool moreStudioFolders_ = false;
  // Entries listed below pruned folders, and whether their count stopped at the cap.
  std::int64_t prunedListed_ = 0;
  bool studioCountCapped_ = false;
  QString firstSkippedName_;
};

// A variable that is set but empty counts as missing, so the second name is tried then too.
QString environmentFolder(const char* first, const char* second = nullptr) {
  QString value = qEnvironmentVariable(first);
  if (value.isEmpty() && second) value = qEnvironmentVariable(second);
  return value;
}

// The detection cache shared by the whole process.
struct VolumeCacheState {
  // Guards the three fields below; hold it for reading as well as writing.
  std::mutex mutex;
  std::optional<ExternalVolumeSource> source;
  std::vector<ExternalMusicVolume> volumes;
  // Wall-clock time of the last finished detection; empty until there has been one.
  std::optional<qint64> detectedAtMs;
};

VolumeCacheState& volumeCache() {
  static VolumeCacheState state;
  return state;
}

constexpr qint64 kVolumeCacheMs = 15000;

}  // namespace discovery_scan


LibraryDiscoveryScanResult LibraryDiscoveryEngine::discoverMusic(const DiscoveryRequest& request) {
  discovery_scan::DiscoveryScan scan(request);
  // Roots chosen by the caller replace the usual places entirely: home folders, exports and
  // volumes are then not looked at.
  if (request.explicitRoots && !request.explicitRoots->isEmpty()) {
    for (const QString& root : *request.explicitRoots) {
      if (scan.stopped()) break;
      scan.scanFileOrFolder(root);
    }
    return std::move(scan).takeResult();
  }
  // A value in the request wins over the environment even when it is empty, and an empty home
  // turns off the sources below it.
  const QString home = request.home.value_or(discovery_scan::environmentFolder("HOME", "USERPROFILE"));
  const QString appData = request.appData.value_or(discovery_scan::environmentFolder("APPDATA"));
  if (!home.isEmpty()) {
    const std::array<std::pair<const char*, const char*>, 5> exports{{
        {"/Music/Music/Library.xml", "Apple Music"},
        {"/Music/iTunes/iTunes Music Library.xml", "iTunes XML"},
        {"/Library/Pioneer/rekordbox/rekordbox.xml", "Rekordbox"},
        {"/Documents/rekordbox/rekordbox.xml", "Rekordbox"},
        {"/Documents/VirtualDJ/database.xml", "VirtualDJ"},
    }};
    // Before the ~/Music walk, because the first source to name a file supplies its texts; the
    // walk itself has just the file's tags to offer.
    for (const auto& [path, label] : exports) scan.scanLibraryExport(home + QLatin1String(path), QLatin1String(label));
    if (!appData.isEmpty())
      scan.scanLibraryExport(appData + QStringLiteral("/Pioneer/rekordbox/rekordbox.xml"), QStringLiteral("Rekordbox"));
    if (!scan.stopped()) scan.scanDirectory(home + QStringLiteral("/Music"), QStringLiteral("~/Music"));
    if (request.includeDownloads && !scan.stopped())
      scan.scanDirectory(home + QStringLiteral("/Downloads"), QStringLiteral("~/Downloads"));
  }
  if (request.includeExternalVolumes) {
    // Detects afresh instead of using the cached list, so a volume mounted a moment ago is
    // included.
    for (const ExternalMusicVolume& volume : detectExternalMusicVolumes(request.volumes)) {
      if (scan.stopped()) break;
      scan.scanDirectory(volume.path, QStringLiteral("SSD: ") + volume.name);
    }
  }
  return std::move(scan).takeResult();
}

QFuture<LibraryDiscoveryScanResult> LibraryDiscoveryEngine::discoverMusicInBackground(DiscoveryRequest request) {
  // The request is moved into the task because the scan refers to it while it runs, and the
  // caller's object may be gone by then.
  return startUiWorker<LibraryDiscoveryScanResult>([request = std::move(request)] { return discoverMusic(request); });
}

// An empty or hidden label is skipped, as are exact system names and labels that contain one of
// the fragments below, in any letter case: "Recovery HD" is skipped through "recovery".
bool LibraryDiscoveryEngine::isSkippedVolumeLabel(const QString& label) {
  if (label.isEmpty() || label.startsWith(u'.')) return true;
  const QString lower = lowerText(label);
  static const QSet<QString> system{QStringLiteral("macintosh hd"), QStringLiteral("macintosh hd - data"),
                                    QStringLiteral("devprojects"),  QStringLiteral("kavreldj"),
                                    QStringLiteral("preboot"),      QStringLiteral("vm")};
  return system.contains(lower) || lower.startsWith(QStringLiteral("com.apple.")) ||
         lower.contains(QStringLiteral("timemachine")) || lower.contains(QStringLiteral("time machine")) ||
         lower.contains(QStringLiteral("recovery"));
}

std::vector<ExternalMusicVolume> LibraryDiscoveryEngine::detectExternalMusicVolumes(const ExternalVolumeSource& source) {
  std::vector<ExternalMusicVolume> out;
  QByteArray table;
  try {
    // Without a readable mount table the answer is an empty list and not an error.
    table = readWholeFile(source.mountInfoPath);
  } catch (...) {
    return out;
  }
  QSet<QString> seen;
  for (const QString& mountPoint : parseMountPoints(table)) {
    for (const ExternalVolumeRoot& root : source.roots) {
      // With the slash, the root "/media" does not take in "/media2/SSD".
      const QString prefix = root.folder.endsWith(u'/') ? root.folder : root.folder + u'/';
      if (!mountPoint.startsWith(prefix)) continue;
      // The segments below the root give the depth. With the root "/media" and a depth of 2,
      // "/media/anna/SSD" leaves "anna" and "SSD", and the last one becomes the label.
      const QStringList rest = mountPoint.mid(prefix.size()).split(u'/');
      if (rest.size() < root.minDepth || rest.size() > root.maxDepth ||
          std::any_of(rest.begin(), rest.end(), [](const QString& part) { return part.isEmpty(); }))
        continue;
      const QString label = rest.last();
      // The folder check comes last because it asks the file system, while the others look at text
      // alone. `seen` matters because a mount point can fit several roots or stand twice in the
      // table.
      if (isSkippedVolumeLabel(label) || seen.contains(mountPoint) || !discovery_scan::isDirectoryAt(mountPoint)) continue;
      seen.insert(mountPoint);
      out.push_back(ExternalMusicVolume{label, mountPoint});
    }
  }
  // Sorted by name and then path, so the list does not depend on the order of mounting.
  std::sort(out.begin(), out.end(), [](const ExternalMusicVolume& a, const ExternalMusicVolume& b) {
    return a.name != b.name ? a.name < b.name : a.path < b.path;
  });
  return out;
}

QFuture<std::vector<ExternalMusicVolume>> LibraryDiscoveryEngine::detectExternalMusicVolumesAsync(
    const ExternalVolumeSource& source) {
  discovery_scan::VolumeCacheState& cache = discovery_scan::volumeCache();
  {
    std::lock_guard lock(cache.mutex);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The cached list serves if it comes from the same source and is younger than 15000 ms. The
    // last condition rejects it when the system clock was set back, which would otherwise keep it
    // alive too long.
    if (cache.detectedAtMs && cache.source == source && now - *cache.detectedAtMs < discovery_scan::kVolumeCacheMs && now >= *cache.detectedAtMs)
      return completedUiResult(cache.volumes);
  }
  // Copies `source`, since the caller's reference may no longer be valid when the task runs.
  return startUiWorker<std::vector<ExternalMusicVolume>>([source] {
    // Detection runs before the lock is taken, so a slow volume does not block readers of the
    // cache. Two calls may detect at the same time; the one that finishes last is kept.
    std::vector<ExternalMusicVolume> volumes = detectExternalMusicVolumes(source);
    discovery_scan::VolumeCacheState& cache = discovery_scan::volumeCache();
    std::lock_guard lock(cache.mutex);
    cache.source = source;
    cache.volumes = volumes;
    cache.detectedAtMs = QDateTime::currentMSecsSinceEpoch();
    return volumes;
  });
}

// Gives the last result without checking its age or source, and an empty list before the first
// detection. The copy is made under the lock.
std::vector<ExternalMusicVolume> LibraryDiscoveryEngine::cachedExternalMusicVolumes() {
  discovery_scan::VolumeCacheState& cache = discovery_scan::volumeCache();
  std::lock_guard lock(cache.mutex);
  return cache.volumes;
}

bool LibraryDiscoveryEngine::isLikelySampleOrSystemAudioPath(const QString& path) {
  // The fragments and patterns below are lower-case with forward slashes, so they need the path in
  // this form.
  const QString p = normalizedLowerPath(path);
  if (p.endsWith(QStringLiteral(".m4b")) || p.endsWith(QStringLiteral(".aa")) || p.endsWith(QStringLiteral(".aax")))
    return true;
  if (discovery_scan::sampleOrSystemFragments().firstGroupIn(p) >= 0) return true;
  if (discovery_scan::productionStemDirRe().match(p).hasMatch()) return true;
  if (isShardedHexCachePath(p)) return true;
  // Folder rules have looked at the whole path by now; these last two look at the file name alone.
  const QString name = lastPathSegment(p);
  return matchesSampleOrStemName(name) || isNonMusicName(name);
}

// Takes the first bracket that holds a version word: "Song (feat. Anna) [Club Edit]" gives "Club
// Edit", and a title without such a bracket gives "Original".
QString LibraryDiscoveryEngine::extractMixVersion(const QString& title) {
  const QRegularExpressionMatch m = discovery_scan::mixVersionRe().match(title);
  if (m.hasMatch()) {
    const QString label = m.captured(1).trimmed();
    if (!label.isEmpty()) return label;
  }
  return QStringLiteral("Original");
}

// Prefers the deepest folder: FINAL/MASTER, then FINAL, then a "final" folder in any letter case
// with its "master" or "masters" inside. None means the folder is no such project, and a failure
// gives the same answer, so the walk treats the folder as ordinary.
std::optional<QString> LibraryDiscoveryEngine::resolveCanonicalProjectFinalDir(const QString& folder) {
  try {
    const QString finalMaster = discovery_scan::joinPath(folder, QStringLiteral("FINAL/MASTER"));
    if (discovery_scan::isDirectoryAt(finalMaster)) return finalMaster;
    const QString finalDir = discovery_scan::joinPath(folder, QStringLiteral("FINAL"));
    if (discovery_scan::isDirectoryAt(finalDir)) return finalDir;
    // The usual spelling was settled above with two quick checks; listing the whole folder is the
    // slower way for other spellings.
    const std::optional<std::vector<discovery_scan::Child>> children = discovery_scan::listChildren(folder);
    if (!children) return std::nullopt;
    const auto final = std::find_if(children->begin(), children->end(), [](const discovery_scan::Child& c) {
      return c.kind == discovery_scan::ChildKind::folder && lowerText(c.name) == u"final";
    });
    if (final == children->end()) return std::nullopt;
    const QString found = discovery_scan::joinPath(folder, final->name);
    if (const std::optional<std::vector<discovery_scan::Child>> inner = discovery_scan::listChildren(found)) {
      for (const discovery_scan::Child& c : *inner) {
        const QString name = lowerText(c.name);
        if (c.kind == discovery_scan::ChildKind::folder && (name == u"master" || name == u"masters")) return discovery_scan::joinPath(found, c.name);
      }
    }
    return found;
  } catch (...) {
    return std::nullopt;
  }
}

// Empty when nothing was skipped. Otherwise it reads, for one file, " · 1 file skipped: its name
// is not valid UTF-8 (path)"; with more than one name the first path is followed by ", …".
QString LibraryDiscoveryEngine::skippedNamesStatus(const LibraryDiscoveryScanResult& result) {
  const int files = result.skippedNameFiles;
  const int folders = result.skippedNameFolders;
  if (files + folders == 0) return {};
  QStringList parts;
  if (files > 0) parts << (files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files));
  if (folders > 0) parts << (folders == 1 ? QStringLiteral("1 folder") : QStringLiteral("%1 folders").arg(folders));
  const bool one = files + folders == 1;
  // All texts go into one arg call, which fills the places in a single pass. With chained calls, a
  // "%1" inside a file name would be taken for a place to fill.
  return QStringLiteral(" · %1 skipped: %2 not valid UTF-8 (%3)")
      .arg(parts.join(QStringLiteral(" and ")), one ? QStringLiteral("its name is") : QStringLiteral("their names are"),
           one ? result.firstSkippedName : result.firstSkippedName + QStringLiteral(", …"));
}

QString LibraryDiscoveryEngine::studioFoldersClause(const LibraryDiscoveryScanResult& result) {
  const int files = result.studioFolderFiles;
  if (files == 0 || result.firstStudioFolder.isEmpty()) return {};
  const QString name = lastPathSegment(QString(result.firstStudioFolder).replace(u'\\', u'/'));
  // When the count stopped at the cap, the number found is a lower bound, so the wording changes
  // to "more than".
  const QString count = result.studioFolderFilesCapped ? QStringLiteral("more than %1 files left out: they lie").arg(files)
                        : files == 1                   ? QStringLiteral("1 file left out: it lies")
                                                       : QStringLiteral("%1 files left out: they lie").arg(files);
  return QStringLiteral("%1 below %2%3, and files below a folder named %4 count as studio or work material")
      .arg(count, result.firstStudioFolder, result.moreStudioFolders ? QStringLiteral(" and other such folders") : QString(),
           name);
}

bool LibraryDiscoveryEngine::isOwnClubExportRoot(const QString& folder) {
  struct stat st {};
  // Recognized by the manifest alone and not by the folder's name. lstat requires the manifest to
  // be a regular file itself; a link does not count.
  const QByteArray manifest = discovery_scan::encoded(discovery_scan::joinPath(folder, QStringLiteral(".kavrel_sync/library_manifest.json")));
  return !manifest.contains('\0') && ::lstat(manifest.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString LibraryDiscoveryEngine::_xmlUnescape(const QString& text) {
  QString out = text;
  out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  out.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
  out.replace(QStringLiteral("&#38;"), QStringLiteral("&"));
  out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  return out;
}

QString LibraryDiscoveryEngine::_decodeFileUrlOrRelative(const QString& entry, const QString& baseFolder) {
  QString text = entry.trimmed();
  if (text.startsWith(QStringLiteral("file://localhost")))
    text = text.mid(16);
  else if (text.startsWith(QStringLiteral("file://")))
    text = text.mid(7);
  text = discovery_scan::percentDecode(text).value_or(text);
  // A drive letter with a slash or backslash counts as absolute, so such a path is not joined to
  // the base folder.
  static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
  if (text.startsWith(u'/') || drive.match(text).hasMatch()) return text;
  // Folded lexically: the work-material rules read a ".." segment as a hidden folder and would
  // drop every file a playlist names above its own folder.
  return QDir::cleanPath(baseFolder + u'/' + text);
}

}  // namespace kavrel::app
