/*
 * Keeps the settings in memory between one JSON file and the registered definitions. The
 * constructor loads the file: decode() parses it and also cuts out the exact text of each member,
 * then replace() checks the values that definitions claim. After that, set() and registry changes
 * alter the values and mark them dirty, snapshot() turns them into text and flush() writes that
 * text. A load that fails on the file system blocks writing for the life of the store, so the file
 * on disk stays untouched.
 */
#include "settings/settings_store.h"

#include <algorithm>

#include <sys/stat.h>

#include "state/stores/json_text.h"
#include "state/variant_number.h"

namespace kavrel::app {

namespace {

const QString kSchemaKey = QStringLiteral("schema");
const QString kValuesKey = QStringLiteral("values");

// The cast matters where char is signed: UTF-8 bytes above 127 would otherwise be negative and
// count as blanks.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Where the JSON value (or member name) that starts at `start` ends.
qsizetype valueEnd(const QByteArray& t, qsizetype start) {
  // A string, array or object ends just past its closing character. A bare number or literal ends
  // at the comma or bracket after it, so blanks before that delimiter are included and the caller
  // has to trim them.
  int depth = 0;
  bool inString = false;
  const qsizetype n = t.size();
  for (qsizetype i = start; i < n; ++i) {
    const char c = t[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        if (depth == 0) return i + 1;
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case ',':
        if (depth == 0) return i;
        break;
      case '[':
      case '{': ++depth; break;
      case ']':
      case '}':
        // At depth 0 this bracket closes the enclosing object, not the value, so it is left for
        // the caller to see.
        if (depth == 0) return i;
        if (depth == 1) return i + 1;
        --depth;
        break;
      default: break;
    }
  }
  return n;
}

bool isNull(const QVariant& v) { return !v.isValid() || v.typeId() == QMetaType::Nullptr; }

}  // namespace

// Expects text that has already parsed as an object, because the scan checks little itself and
// starts behind the opening brace. Empty text gives no members. In {"a": 1 , "b": 2} the first
// name spans 1 to 4, the colon is at 4, the value starts at 6 and ends at the comma at 8, and the
// trailing blank is chopped to leave 1.
std::vector<std::pair<QString, QByteArray>> scanRawMembers(const QByteArray& objectText) {
  std::vector<std::pair<QString, QByteArray>> members;
  const QByteArray t = objectText.trimmed();
  const qsizetype n = t.size();
  const auto skipBlanks = [&](qsizetype i) {
    while (i < n && isBlank(t[i])) ++i;
    return i;
  };
  qsizetype i = 1;
  while (true) {
    i = skipBlanks(i);
    if (i >= n || t[i] == '}') break;
    const qsizetype nameEnd = valueEnd(t, i);
    // Decoding the name resolves its escapes, so it can be compared with the plain keys of the
    // parsed map.
    const std::optional<QVariant> name = decodeJsonDocument(t.mid(i, nameEnd - i));
    if (!name || name->typeId() != QMetaType::QString) throw SettingsFormatError("Unsupported settings file.");
    i = skipBlanks(nameEnd);
    i = skipBlanks(i + 1);
    const qsizetype end = valueEnd(t, i);
    QByteArray raw = t.mid(i, end - i);
    while (!raw.isEmpty() && isBlank(raw.back())) raw.chop(1);
    members.emplace_back(name->toString(), raw);
    i = skipBlanks(end);
    if (i >= n || t[i] == '}') break;
    ++i;
  }
  return members;
}

SettingsDocument SettingsDocument::decode(const QByteArray& bytes) {
  if (bytes.size() > SettingsStore::kMaxFileBytes) throw SettingsFormatError("Settings file is too large.");
  QString error;
  const std::optional<QVariant> parsed = decodeJsonDocument(bytes, &error);
  if (!parsed) throw SettingsFormatError(("Settings file is not JSON: " + error).toStdString());
  // toMap() gives an empty map for any other type, so the lookups can run before the type itself
  // is checked below.
  const QVariantMap document = parsed->toMap();
  const std::optional<double> schema = variantNumber(document.value(kSchemaKey));
  if (parsed->typeId() != QMetaType::QVariantMap || !schema || *schema != 1.0 ||
      document.value(kValuesKey).typeId() != QMetaType::QVariantMap)
    throw SettingsFormatError("Unsupported settings file.");
  SettingsDocument out;
  out.values = document.value(kValuesKey).toMap();
  QByteArray valuesText;
  // If a name occurs twice, the later text replaces the earlier one, here and in the insert below.
  for (auto& [name, raw] : scanRawMembers(bytes))
    if (name == kValuesKey) valuesText = std::move(raw);
  for (auto& [name, raw] : scanRawMembers(valuesText)) out.rawMembers.insert(name, std::move(raw));
  return out;
}

SettingsStore::SettingsStore(LocalSettingsFiles files, SettingRegistry* registry, std::function<QDateTime()> nowUtc,
                             QObject* parent)
    : QObject(parent), files_(std::move(files)), registry_(registry), nowUtc_(std::move(nowUtc)) {
  flushTimer_.setSingleShot(true);
  flushTimer_.setTimerType(Qt::PreciseTimer);
  flushTimer_.setInterval(kFlushDelayMs);
  connect(&flushTimer_, &QTimer::timeout, this, [this] { flush(); });
  // Loading can set dirty_ but starts no timer, so a new or corrected file is written at the next
  // flush.
  load();
  registryConnection_ = connect(registry_, &SettingRegistry::changed, this, &SettingsStore::registryChanged);
}

// Destruction writes nothing; dispose() is the step that saves pending changes.
SettingsStore::~SettingsStore() = default;

void SettingsStore::load() {
  const QString file = path();
  const QString backup = file + QStringLiteral(".bak");
  // Temporary files of writes a crash cut short.
  removeStoreLeftovers(file);
  try {
    // Only a backup of the store's own comes back: a link or a second name of another file there
    // is left as it is.
    if (!files_.exists(file) && files_.isOwnBackup(backup)) files_.rename(backup, file);
    if (!files_.exists(file)) {
      dirty_ = true;
      return;
    }
    // A name that is no regular file (a link, a pipe, a folder) is not set aside: it is left as
    // it is, and so is everything it names (the read below refuses it as well).
    if (const unsigned type = fileTypeOf(file); !S_ISREG(type))
      throw FileSystemError(QString::fromStdString(notRegularFileReason(mode_t(type))), file);
    // Only unusable content is set aside here. A FileSystemError, including one thrown by the
    // rename in the handler, goes to the outer handler, which blocks all writing.
    try {
      if (files_.length(file) > kMaxFileBytes) throw SettingsFormatError("Settings file is too large.");
      const QByteArray bytes = files_.read(file, kMaxFileBytes);
      SettingsDocument document = SettingsDocument::decode(bytes);
      replace(document.values.toStdMap(), std::move(document.rawMembers));
      // After a reset replace() has already set dirty_. Otherwise the file is dirty when its bytes
      // differ from the canonical text, for example because a default is absent or the members are
      // in another order.
      if (notice_.resetKeys.isEmpty()) dirty_ = bytes != snapshot();
    } catch (const SettingsFormatError&) {
      const QString name = corruptName();
      files_.rename(file, files_.directory + QLatin1Char('/') + name);
      values_.clear();
      raw_.clear();
      notice_ = {{}, name};
      dirty_ = true;
    }
  } catch (const FileSystemError& e) {
    // The file may still hold the user's values: keep the defaults and never write over it.
    loadFailed_ = true;
    loadFailure_ = e.reason();
    values_.clear();
    raw_.clear();
  }
}

QString SettingsStore::corruptName() const {
  const QString stamp = nowUtc_().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  QString name = QStringLiteral("settings.corrupt-") + stamp + QStringLiteral(".json");
  // Never reuses an existing name: a second file set aside within the same second gets -1, the
  // next -2.
  for (int n = 1; files_.exists(files_.directory + QLatin1Char('/') + name); ++n)
    name = QStringLiteral("settings.corrupt-%1-%2.json").arg(stamp).arg(n);
  return name;
}

void SettingsStore::replace(std::map<QString, QVariant> values, std::optional<QHash<QString, QByteArray>> raw) {
  QStringList resets;
  std::set<QString> claimed;
  for (const auto& def : registry_->all()) {
    claimed.insert(def->id);
    const auto it = values.find(def->id);
    if (it == values.end()) continue;
    // A stored null counts as invalid and never reaches validate().
    std::optional<QVariant> accepted = isNull(it->second) ? std::nullopt : def->validate(it->second);
    if (accepted) {
      it->second = std::move(*accepted);
    } else {
      it->second = def->defaultValue;
      resets.append(def->id);
    }
  }
  QHash<QString, QByteArray> kept = raw ? std::move(*raw) : raw_;
  // Kept texts are only for keys that have a value and no definition. Once a definition claims a
  // key, its checked value must be written, not the old text.
  for (auto it = kept.begin(); it != kept.end();) {
    if (claimed.count(it.key()) > 0 || values.count(it.key()) == 0)
      it = kept.erase(it);
    else
      ++it;
  }
  // The members change only from here on, so an exception during validation leaves the store as it
  // was.
  values_ = std::move(values);
  raw_ = std::move(kept);
  notice_ = {resets, std::nullopt};
  if (!resets.isEmpty()) dirty_ = true;
}

void SettingsStore::registryChanged() {
  if (disposed_) return;
  dirty_ = true;
  // replace() overwrites the notice, so the earlier one is saved and merged back; otherwise the
  // resets and the set-aside file name from loading would be lost.
  const SettingsLoadNotice earlier = notice_;
  replace(values_, std::nullopt);
  QStringList resets = earlier.resetKeys;
  for (const QString& key : notice_.resetKeys)
    if (!resets.contains(key)) resets.append(key);
  notice_ = {resets, earlier.corruptFileName};
  emit changed();
}

std::optional<QVariant> SettingsStore::value(const QString& id) const {
  const auto it = values_.find(id);
  if (it != values_.end()) return it->second;
  if (registry_ != nullptr)
    if (const auto def = registry_->byId(id)) return def->defaultValue;
  return std::nullopt;
}

void SettingsStore::set(const QString& id, const QVariant& value) {
  if (disposed_) throw StateError("Settings store is disposed.");
  const auto def = registry_ != nullptr ? registry_->byId(id) : nullptr;
  if (!def) throw ArgumentError("Setting is not persisted: " + id.toStdString());
  const std::optional<QVariant> normalised = def->validate(value);
  if (!normalised) throw ArgumentError("Invalid setting: " + id.toStdString());
  const auto it = values_.find(id);
  // The comparison uses the normalised value, so a stage name that differs only by outer spaces
  // causes no write. A default that is not stored yet is still stored.
  if (it != values_.end() && jsonValuesEqual(it->second, *normalised)) return;
  // A copy of its own: nothing the caller keeps can change the stored value.
  values_[id] = decodeJsonDocument(encodeJsonCompact(*normalised)).value_or(*normalised);
  // snapshot() prefers a kept text over the value, so a stale one would hide the new value.
  raw_.remove(id);
  dirty_ = true;
  flushTimer_.start();
  emit changed();
}

void SettingsStore::deferDefaults() {
  // Only snapshot() consults these keys. value() still answers their defaults, and once set()
  // stores one it is written like any other.
  deferred_.insert(QStringLiteral("app.firstRun.completed"));
  deferred_.insert(QStringLiteral("app.stageName"));
  dirty_ = true;
}

QByteArray SettingsStore::snapshot() const {
  // Defaults are added to a copy, so hasStoredValue() stays false for them.
  std::map<QString, QVariant> values = values_;
  if (registry_ != nullptr)
    for (const auto& def : registry_->all())
      if (values.count(def->id) == 0 && deferred_.count(def->id) == 0) values.emplace(def->id, def->defaultValue);
  std::vector<QString> ids;
  ids.reserve(values.size());
  for (const auto& entry : values) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end(), utf16Less);

  QByteArray out = "{\n  \"schema\": 1,\n  \"values\": ";
  if (ids.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    for (const QString& id : ids) {
      if (!first) out += ",\n";
      first = false;
      out += "    ";
      out += encodeJsonString(id);
      out += ": ";
      const auto raw = raw_.constFind(id);
      if (raw != raw_.cend()) {
        // Written without indenting again: the text already carries its indentation, which would
        // otherwise grow with every save.
        out += raw.value();
      } else {
        QByteArray text = encodeJsonIndented(values.at(id));
        // Moves nested lines under their member. JSON strings hold line breaks as escapes, so only
        // layout changes.
        text.replace("\n", "\n    ");
        out += text;
      }
    }
    out += "\n  }";
  }
  out += "\n}\n";
  return out;
}

bool SettingsStore::flush() {
  flushTimer_.stop();
  if (loadFailed_) return false;
  if (dirty_) {
    try {
      const QByteArray bytes = snapshot();
      // The same limit applies at load, so the store does not write a file it would later set
      // aside as too large.
      if (bytes.size() > kMaxFileBytes)
        throw std::length_error("Settings exceed the file size limit.");
      writeAtomicSettingsFile(files_, path(), bytes);
      // Cleared only after the write succeeds. After a failure the store stays dirty and the next
      // flush tries again, but no timer is started for it.
      dirty_ = false;
      if (!disposed_) emit changed();
    } catch (const std::exception&) {
      if (!disposed_) emit changed();
      return false;
    }
  }
  return true;
}

void SettingsStore::dispose() {
  if (disposed_) return;
  // Set before the last flush, so that flush still writes but emits no signal.
  disposed_ = true;
  disconnect(registryConnection_);
  flush();
}

}  // namespace kavrel::app
