// The 8x8 DCT basis images in 16.16 fixed point and the zigzag order (T.81 Figure A.6),
// shared by the JPEG decoder and encoder.
#pragma once

#include <array>
#include <cstdint>

namespace kelvaro {

// Entry ((v*8 + u)*8 + y)*8 + x: 65536 * C(u) * C(v) * cos((2x+1)u*pi/16) * cos((2y+1)v*pi/16),
// C(0) = 0.707107, C(k) = 1 otherwise. The basis image of natural index n = v*8 + u starts
// at entry n*64.
struct DctBasisTable {
  std::array<int32_t, 4096> entries{};
};

void BuildDctBasisTable(DctBasisTable& table);

// kZigzagToNatural[k]: natural index v*8 + u of zigzag position k.
extern const std::array<uint8_t, 64> kZigzagToNatural;
// kNaturalToZigzag[n]: zigzag position of natural index n.
extern const std::array<uint8_t, 64> kNaturalToZigzag;

}  // namespace kelvaro
