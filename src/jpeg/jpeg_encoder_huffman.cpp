// Huffman table building of the JPEG encoder: code lengths from the symbol frequencies of the
// image, limited to 16 bits, then the code words of T.81 Annex C.
#include <cstdint>

#include "jpeg/huffman_codes.h"
#include "jpeg/jpeg_encoder_internal.h"

namespace kelvaro {

void BuildJpegHuffmanTable(const std::array<uint32_t, 256>& frequency, JpegHuffmanTable& table) {
  table = JpegHuffmanTable{};
  // Lengths can exceed 16 before limiting: at most one more than the number of halvings of a
  // 64-bit total.
  constexpr int kMaxRuleLength = 70;
  int count[kMaxRuleLength + 2] = {};
  uint8_t order[256];
  int ordered = 0;

  uint64_t counter[256];
  uint64_t total = 0;
  int remaining = 0;
  for (int s = 0; s < 256; ++s) {
    counter[s] = frequency[s];
    total += frequency[s];
    if (frequency[s] > 0) ++remaining;
  }
  // The halving-threshold rule. Every symbol given length L has a frequency above
  // floor(total / 2^L), so the lengths given so far cover less than the whole code space while
  // symbols remain; `available` stays positive and the loop ends within 64 halvings.
  uint64_t threshold = total;
  int64_t available = 2;
  int length = 1;
  for (;;) {
    threshold >>= 1;
    if (remaining <= available) break;
    for (int s = 0; s < 256; ++s) {
      if (counter[s] > threshold) {
        order[ordered++] = static_cast<uint8_t>(s);
        ++count[length];
        counter[s] = 0;
        --remaining;
        --available;
      }
    }
    ++length;
    available *= 2;
  }
  for (int s = 0; s < 256; ++s) {
    if (counter[s] > 0) {
      order[ordered++] = static_cast<uint8_t>(s);
      ++count[length];
    }
  }

  int longest = 0;
  for (int l = 1; l <= kMaxRuleLength; ++l) {
    if (count[l]) longest = l;
  }
  if (longest > 0) {
    // T.81 C.2: the all-ones code word of a length is never used. When the rule's lengths fill
    // the longest length completely, the last symbol in table order (the last one of the longest
    // length) moves one length down.
    uint64_t used = 0;  // code space in units of 2^-longest
    for (int l = 1; l <= longest; ++l) used += static_cast<uint64_t>(count[l]) << (longest - l);
    if (used == uint64_t{1} << longest) {
      --count[longest];
      ++count[longest + 1];
      ++longest;
    }
  }

  // T.81 K.2, Figure K.3 (Adjust_BITS): a pair of codes at a length above 16 moves up; their
  // common prefix becomes a code and a shorter code splits into two. The code space is unchanged.
  auto codeSpace = [&](int upTo) {  // in units of 2^-upTo
    uint64_t used = 0;
    for (int l = 1; l <= upTo; ++l) used += static_cast<uint64_t>(count[l]) << (upTo - l);
    return used;
  };
  if (longest > 16 && codeSpace(longest) + 1 == uint64_t{1} << longest) {
    // With the reserved all-ones code point as one more code of the longest length the lengths
    // fill the code space, which is the table Figure K.3 works on: adjust it as printed, then
    // take the reserved code off the longest length.
    ++count[longest];
    for (int i = longest; i > 16; --i) {
      while (count[i] > 0) {
        int j = i - 2;
        while (j > 0 && count[j] == 0) --j;
        if (j == 0) break;  // cannot happen in a full code space
        count[i] -= 2;
        count[i - 1] += 1;
        count[j + 1] += 2;
        count[j] -= 1;
      }
    }
    int i = 16;
    while (i > 0 && count[i] == 0) --i;
    --count[i];
  } else if (longest > 16) {
    // Free code space besides the reserved code point: the same moves, and a single code at the
    // longest length (whose sibling is free) moves up a length; if that would use the all-ones
    // word, a shorter code moves one length down as the split of Figure K.3 does.
    for (int i = longest; i > 16; --i) {
      while (count[i] > 0) {
        int j = i - 2;
        while (j > 0 && count[j] == 0) --j;
        if (count[i] >= 2 && j > 0) {
          count[i] -= 2;
          count[i - 1] += 1;
          count[j + 1] += 2;
          count[j] -= 1;
          continue;
        }
        --count[i];
        ++count[i - 1];
        if (codeSpace(i) == uint64_t{1} << i && j > 0) {
          --count[j];
          ++count[j + 1];
        }
      }
    }
  }

  // Table order: the symbols in the order the rule gave them lengths; the counts (possibly
  // changed above) give the lengths in that order.
  table.symbolCount = ordered;
  for (int k = 0; k < ordered; ++k) table.symbols[k] = order[k];
  for (int l = 1; l <= 16; ++l) table.counts[l] = static_cast<uint8_t>(count[l]);

  // The code words in table order (T.81 C.2), then filed by symbol.
  uint16_t codeWords[256];
  GenerateCodeWords(table.counts.data() + 1, codeWords);
  int k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int c = 0; c < count[l]; ++c, ++k) {
      const uint8_t symbol = table.symbols[k];
      table.code[symbol] = codeWords[k];
      table.length[symbol] = static_cast<uint8_t>(l);
    }
  }
}

}  // namespace kelvaro
