/*
 * Builds canonical JPEG Huffman code words from the number of codes of each length.
 */
#include "jpeg/huffman_codes.h"

namespace kelvaro {

int GenerateCodeWords(const uint8_t countOfLength[16], uint16_t* codeWords) {
  uint32_t code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < countOfLength[length - 1]; ++i) {
      codeWords[index++] = static_cast<uint16_t>(code);
      ++code;
    }
    // Each new length doubles the next code; counts 1 and 2 give 0, 10 and 11.
    code <<= 1;
  }
  return index;
}

}  // namespace kelvaro
