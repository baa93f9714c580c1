// The program's version, printed by "kelvaro --version".
#pragma once

namespace kelvaro {

inline constexpr const char* kVersion = "0.9.0";

}  // namespace kelvaro
