// Code page 437, the character set of the program's text and typed input.
#pragma once

#include <cstdint>
#include <string>

namespace kelvaro {

// The CP437 code of a Unicode code point, or -1 when CP437 has no such character.
int UnicodeToCp437(uint32_t codePoint);
uint32_t Cp437ToUnicode(unsigned char ch);
// Typed text (UTF-8) as CP437 bytes. Characters CP437 lacks, control characters, malformed
// sequences and the non-breaking space (0xFF, which would read as an extended key prefix) are
// dropped.
std::string Utf8ToCp437(const std::string& text);

}  // namespace kelvaro
