#pragma once
// Undoing an install: the rollback from the journal and the backup, restores through verified
// temporaries, and the removal of a staging folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "club_usb/session.h"
#include "club_usb/txn_records.h"

namespace kavrel::engine::club_usb {

struct RollbackReport {
  std::vector<std::string> notes;
  std::vector<fs::path> preserved_files;  // sorted, no repeats
  bool restore_verified = true;
};

// Puts every live path of the journal back as it was before the install. Never stops early:
// every problem is a note; `restore_verified` stays true only when the result is proven and
// flushed. Files another program wrote are moved into ".kavrel_recovered", never deleted.
// Running it again over the same journal changes nothing that is already back.
RollbackReport roll_back(const TxnPaths& paths, const Journal& journal);

// Empties the step's live path: the file this export installed goes back into the staging folder,
// anything else into the kept-files folder. True when nothing of the step is left there.
bool clear_library_path(const TxnPaths& paths, const JournalStep& step, RollbackReport& report);

// Puts the backed-up copy of `entry.path` back through a verified, flushed ".restore" temporary.
std::optional<TxnFailure> restore_from_backup(const TxnPaths& paths, const BackupManifestEntry& entry);

// Removes a leftover restore temporary of `rel`; the failure text otherwise.
std::optional<std::string> discard_restore_temp(const TxnPaths& paths, std::string_view rel);

// Removes a staging folder with everything in it (up to 8 attempts while it keeps changing), then
// ".kavrel_stage" if that is empty.
io::IoStatus remove_stage_dir(const fs::path& stage_dir);

}  // namespace kavrel::engine::club_usb
