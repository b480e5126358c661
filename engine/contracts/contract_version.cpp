/*
 * Hands out the header's compile-time version number as one linkable function.
 */
#include "contracts/contract_version.h"

namespace kavrel::contracts {

std::uint32_t contract_version() noexcept { return kContractVersion; }

}  // namespace kavrel::contracts
