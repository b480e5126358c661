#pragma once
// Settling exports that an interruption left on the stick: journaled installs are rolled back,
// staging folders without a journal are discarded.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "club_usb/txn_records.h"
#include "contracts/expected.h"

namespace kavrel::engine::club_usb {

// Why a journal read from the staging folder `folder_name` must not be acted on; nothing when it
// may be.
std::optional<std::string> journal_refusal(const Journal& journal, std::string_view folder_name);

// Takes the drive lock and settles every interrupted transaction under `root`, oldest first. A
// root that is not a folder has nothing to recover.
contracts::Expected<std::vector<RecoveredTransaction>, std::string> recover_club_usb_transactions(const fs::path& root);

// The same under a drive lock the caller holds.
contracts::Expected<std::vector<RecoveredTransaction>, TxnFailure> recover_pending(const fs::path& root);

}  // namespace kavrel::engine::club_usb
