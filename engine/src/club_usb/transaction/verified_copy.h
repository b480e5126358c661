#pragma once
// Copying a stick file into a new file that is proven to hold the same bytes: the backup of a
// displaced file and the restore of a backed-up one both go through here.

#include <filesystem>

#include "club_usb/stick_files.h"
#include "club_usb/transaction/test_hook.h"

namespace kavrel::engine::club_usb {

// Copies `from` (never through a link) into `to`, created new with its missing parent folders,
// hashing the bytes as they pass one 1 MiB buffer; syncs the copy, drops its cached pages, reads it
// back from the medium and compares.
// Answers the count and digest of the bytes copied. A copy that reads back differently fails as
// invalid data: "copy of `<from>` does not match its source (...)". `point` is where a test build
// may look at the synced copy before it is read back.
io::IoResult<FileDigest> copy_file_verified(const fs::path& root, const fs::path& from, const fs::path& to,
                                            TxnPoint point);

}  // namespace kavrel::engine::club_usb
