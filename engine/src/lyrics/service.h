#pragma once
// The engine's one lyrics service: the store's configuration behind a mutex that serialises every
// lyrics operation with all its file work. An operation that leaves by an exception while holding
// the mutex poisons it for the rest of the service's life.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "lyrics/import.h"
#include "lyrics/store.h"

namespace kavrel::engine::lyrics {

class LyricsService {
 public:
  LyricsResult<Done> configure(const std::string& store_dir);
  LyricsResult<GetResult> get(const std::string& content_hash);
  LyricsResult<bool> remove(const std::string& content_hash, LyricsKind kind);
  // The import result without its document (which is stored).
  LyricsResult<ImportResult> import(const std::string& track_path, const std::string& content_hash);

  bool poisoned() const;
  // Test seam: called inside every locked operation, before its work.
  void set_fault_hook_for_tests(std::function<void()> hook);

 private:
  // Runs `work` under the mutex with the configured store (or none).
  template <class T, class Work>
  LyricsResult<T> locked(Work&& work);

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<LyricsStore> store_;
  std::function<void()> fault_hook_;
};

}  // namespace kavrel::engine::lyrics
