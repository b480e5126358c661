#pragma once
// Points of the export and its install at which a test build can stop or disturb the process (crash tests kill a
// real process there). Release builds compile every call away.

#include <cstddef>
#include <filesystem>
#include <functional>

namespace kavrel::engine::club_usb {

enum class TxnPoint {
  staged,            // the export is staged, before it is checked (path: the staging folder)
  planned,           // the plan is made, nothing written yet
  backup_copied,     // one backup copy written and synced, before it is read back (path: the copy)
  manifest_written,  // the backup is sealed
  journal_drafted,   // the journal draft is written, not yet published
  journal_published,
  journal_durable,
  moved_aside,       // one displaced file moved aside (index: the step)
  installed,         // one staged file moved into place (index: the step)
  checked,
  flushed,           // the final flush through the journal is done
  committed,         // the journal is removed: the commit point
  stage_removed,
  restore_copied,    // one restore temporary written and synced, before it is read back
};

using TxnTestHook = std::function<void(TxnPoint point, std::size_t index, const std::filesystem::path& path)>;

#ifdef KAVREL_TXN_TEST_HOOKS
// Installs (or, with an empty function, removes) the hook. Not thread-safe: tests only.
void set_txn_test_hook(TxnTestHook hook);
void txn_point(TxnPoint point, std::size_t index = 0, const std::filesystem::path& path = {});
#else
inline void txn_point(TxnPoint, std::size_t = 0, const std::filesystem::path& = {}) {}
#endif

}  // namespace kavrel::engine::club_usb
