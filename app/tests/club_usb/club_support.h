// The control side of the club USB stub layer, bindings over it, and small fixtures.
#pragma once

#include <dlfcn.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

#include "ffi/kavrel_bindings.h"
#include "test_support.h"

namespace kavrel::app::test {

// Opens the stub library a second time, beside the loader the bindings use. Both opens share one
// set of globals within the process, so a reply set here is what the bindings get and their calls
// show up in the log read here.
class ClubStub {
 public:
  // The reset matters because a library that is still loaded keeps its globals, so replies and log
  // lines of an earlier test would otherwise carry over.
  explicit ClubStub(const char* variant = "club") {
    handle_ = dlopen(stubLibraryPath(variant).toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) fn<void (*)()>("kclub_reset")();
  }
  ~ClubStub() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  // One dlopen is paired with one dlclose; a copy would close the handle twice.
  ClubStub(const ClubStub&) = delete;
  ClubStub& operator=(const ClubStub&) = delete;

  bool ok() const { return handle_ != nullptr; }
  // `text` null: the export answers a null pointer.
  void reply(const std::string& name, const char* text) const {
    fn<void (*)(const char*, const char*)>("kclub_set_reply")(name.c_str(), text);
  }
  // Tracks the search finds in a playlist ("*": the whole library).
  void hits(const QString& playlist, int count) const {
    fn<void (*)(const char*, int)>("kclub_set_hits")(playlist.toUtf8().constData(), count);
  }
  void openStatus(int s) const { fn<void (*)(std::int32_t)>("kclub_set_open_status")(s); }
  void holdExports(bool hold) const { fn<void (*)(bool)>("kclub_hold_exports")(hold); }
  bool exportWaiting() const { return fn<bool (*)()>("kclub_export_waiting")(); }
  std::string log() const { return fn<const char* (*)()>("kclub_log")(); }
  // The added newline makes the text run to the end of a log line, so a call with further
  // arguments does not match.
  bool logHas(const std::string& line) const { return log().find(line + "\n") != std::string::npos; }
  // Counts hits anywhere in the log, not just at line starts. Callers add the opening bracket to
  // pin the whole call name.
  int count(const std::string& prefix) const {
    int n = 0;
    const std::string all = log();
    for (std::size_t at = all.find(prefix); at != std::string::npos; at = all.find(prefix, at + 1)) ++n;
    return n;
  }
  int handedOut() const { return fn<int (*)()>("kclub_handed_out")(); }
  int released() const { return fn<int (*)()>("kclub_released")(); }
  int openDatabases() const { return fn<int (*)()>("kclub_open_databases")(); }
  std::string lastRequest() const { return fn<const char* (*)()>("kclub_last_request")(); }
  std::string exportThread() const { return fn<const char* (*)()>("kclub_export_thread")(); }

 private:
  // The cast is unchecked: F has to match the export's real signature exactly.
  template <class F>
  F fn(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

// The mount table path points nowhere by default, so drives plugged into the test machine stay out
// and extraRoots alone decides what is listed.
inline std::unique_ptr<KavrelBindings> clubBindings(const char* variant = "club", QStringList extraRoots = {},
                                                    QString mountInfo = QStringLiteral("/nonexistent/mountinfo")) {
  KavrelBindingsOptions options;
  options.nativeLoader = stubLoader(variant);
  options.extraUsbRoots = std::move(extraRoots);
  options.usbMountInfoPath = std::move(mountInfo);
  return std::make_unique<KavrelBindings>(std::move(options));
}

// Bindings with no engine library at all.
inline std::unique_ptr<KavrelBindings> engineLessBindings(QStringList extraRoots = {}) {
  KavrelBindingsOptions options;
  options.nativeLoader = NativeLoader(QStringLiteral("linux"), QStringLiteral("/nonexistent/kavrel/KavrelDJ"));
  options.extraUsbRoots = std::move(extraRoots);
  options.usbMountInfoPath = QStringLiteral("/nonexistent/mountinfo");
  return std::make_unique<KavrelBindings>(std::move(options));
}

}  // namespace kavrel::app::test
