/*
 * Keeps one process-wide hook for test builds, empty until set, and calls it at each reported
 * point; otherwise compiles to nothing.
 */
#include "club_usb/transaction/test_hook.h"

#ifdef KAVREL_TXN_TEST_HOOKS

namespace kavrel::engine::club_usb {

namespace {
TxnTestHook& hook() {
  static TxnTestHook h;
  return h;
}
}  // namespace

void set_txn_test_hook(TxnTestHook h) { hook() = std::move(h); }

void txn_point(TxnPoint point, std::size_t index, const std::filesystem::path& path) {
  if (hook()) hook()(point, index, path);
}

}  // namespace kavrel::engine::club_usb

#endif
