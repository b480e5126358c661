#pragma once

#include <cstdint>

namespace kavrel::contracts {

// Version of the contract between the engine library, the hardware library and the UI.
inline constexpr std::uint32_t kContractVersion = 3;

// Defined in a source file so that the contracts archive always has an object to link.
std::uint32_t contract_version() noexcept;

}  // namespace kavrel::contracts
