// Deflate encoder: compression into a zlib stream (RFC 1950 wrapper around RFC 1951 deflate
// data), the twin of the inflate decoder.
//
// LZ77 matching over a 32 KiB window through hash chains of 3-byte prefixes with one step of
// lazy evaluation (a match is kept only if the match at the next byte is not longer), then one
// Huffman block per run of kDeflateBlockSymbols symbols: dynamic codes built from the block's
// own symbol counts, or the fixed codes or a stored block when those come out smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvaro {

// Symbols (literals and matches) per block. zlib's default memory level flushes a block after
// 16383 symbols; smaller blocks follow local statistics more closely but pay more code tables.
inline constexpr size_t kDeflateBlockSymbols = 16383;

// How hard the matcher searches.
struct DeflateEffort {
  int maxChain = 24;    // candidates followed per position
  int niceLength = 64;  // a match this long ends the search at once
  int lazyLimit = 16;   // a pending match this long is taken without looking at the next byte
  int goodLength = 8;   // a pending match this long quarters the chain for the next byte
  // Shorter matches are sent as literals. 3 is every match deflate can code; 4 and more hash
  // 4-byte prefixes, which keeps the chains free of 3-byte candidates that would be dropped.
  int minLength = 3;
};

// Appends the zlib stream of data[0, size) to `out` (header 0x78 0x9C, deflate blocks, Adler-32).
// Throws std::bad_alloc when the output cannot be had.
void DeflateZlib(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                 const DeflateEffort& effort = {});

// RFC 1950 8.2: the Adler-32 checksum of data[0, size), continued from `adler` (1 for a new
// stream).
uint32_t Adler32(const uint8_t* data, size_t size, uint32_t adler = 1);

// The Huffman code lengths for symbol counts freq[0, n): symbols with count 0 get length 0, the
// others lengths of at most `maxBits` forming a complete prefix code (one used symbol gets length
// 1). Exposed for the tests.
void BuildHuffmanLengths(const uint32_t* freq, int n, int maxBits, uint8_t* lengths);

}  // namespace kelvaro
