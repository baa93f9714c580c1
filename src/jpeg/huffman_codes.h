// Huffman code word generation shared by the JPEG decoder and encoder (T.81 Annex C).
#pragma once

#include <cstdint>

namespace kelvaro {

// T.81 C.2 (Figures C.1 to C.3): the code words of a table given by the number of codes of each
// length, in table order. countOfLength[L - 1] is the number of codes of length L = 1..16; the
// codes of one length count up by one, and each length starts at twice the code after the
// previous length. Writes one code word per code (the sum of the counts, at most 256 in a valid
// table; the caller provides that many places) and returns how many it wrote. Values are kept
// in 16 bits.
int GenerateCodeWords(const uint8_t countOfLength[16], uint16_t* codeWords);

}  // namespace kelvaro
