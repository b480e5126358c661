/*
 * Guards one LyricsStore with a mutex and runs store work through locked(). Arguments are checked
 * before the lock is taken, so a bad one gets its own error even when the service is poisoned or
 * has no store. configure() has to succeed before get(), remove() or import() can work.
 */
#include "lyrics/service.h"

namespace kavrel::engine::lyrics {

// An error returned by work leaves the service usable. An exception sets poisoned_ and is
// rethrown, and later calls are then refused, configure() included. The hook runs inside the try
// with the lock held, so a throwing hook poisons the service as well.
template <class T, class Work>
LyricsResult<T> LyricsService::locked(Work&& work) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(LyricsError::io_text("lyrics service lock is poisoned"));
  try {
    if (fault_hook_) fault_hook_();
    return work();
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

LyricsResult<Done> LyricsService::configure(const std::string& store_dir) {
  if (store_dir.empty() || store_dir.front() != '/') {
    return fail(LyricsError::invalid_argument("storeDir must be absolute"));
  }
  return locked<Done>([&]() -> LyricsResult<Done> {
    auto store = LyricsStore::configure(store_dir);
    if (!store) return fail(std::move(store.error()));
    // Reached only on success, so a failed reconfiguration keeps the previous store.
    store_ = std::move(*store);
    return Done{};
  });
}

LyricsResult<GetResult> LyricsService::get(const std::string& content_hash) {
  if (auto hash = check_content_hash(content_hash); !hash) return fail(std::move(hash.error()));
  return locked<GetResult>([&]() -> LyricsResult<GetResult> {
    if (!store_) return fail(LyricsError::not_configured());
    return store_->get(content_hash);
  });
}

LyricsResult<bool> LyricsService::remove(const std::string& content_hash, LyricsKind kind) {
  if (auto hash = check_content_hash(content_hash); !hash) return fail(std::move(hash.error()));
  return locked<bool>([&]() -> LyricsResult<bool> {
    if (!store_) return fail(LyricsError::not_configured());
    return store_->remove(content_hash, kind);
  });
}

LyricsResult<ImportResult> LyricsService::import(const std::string& track_path,
                                                 const std::string& content_hash) {
  if (auto hash = check_content_hash(content_hash); !hash) return fail(std::move(hash.error()));
  if (track_path.empty()) return fail(LyricsError::invalid_argument("trackPath is empty"));
  return locked<ImportResult>([&]() -> LyricsResult<ImportResult> {
    if (!store_) return fail(LyricsError::not_configured());
    auto result = import::read(track_path, content_hash);
    if (!result) return fail(std::move(result.error()));
    if (result->document) {
      if (auto stored = store_->put(*result->document); !stored)
        return fail(std::move(stored.error()));
      // Once stored, the document is dropped from the result; callers see found and provenance
      // here and fetch the lyrics with get().
      result->document.reset();
    }
    return result;
  });
}

bool LyricsService::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

void LyricsService::set_fault_hook_for_tests(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  fault_hook_ = std::move(hook);
}

}  // namespace kavrel::engine::lyrics
