// CP437 bitmap fonts, 8 pixels wide; bit 7 of each row byte is the leftmost pixel.
#pragma once

namespace kelvaro {

extern const unsigned char kFont8x16[256 * 16];
extern const unsigned char kFont8x8[256 * 8];

}  // namespace kelvaro
