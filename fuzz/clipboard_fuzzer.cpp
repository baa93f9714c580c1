// Feeds arbitrary clipboard files to the paste, at positions inside, around and far outside a
// small image. The first two bytes choose the position; the rest is the clipboard file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/paste.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvaro;
  if (size < 2) return 0;
  const fuzz::MemoryFile clipboard(data + 2, size - 2);
  if (!clipboard.ok()) return 0;
  static auto app = std::make_unique<App>();
  if (!AllocateImage(app->buffers, 24, 17)) return 0;
  app->optionFlags = (data[0] & 1) ? kTransparency : 0;
  app->pen.alpha = (data[1] & 1) ? 255 : data[1];
  // Positions from -48 to 47, and one far outside every side.
  const int x = data[0] == 0xFF ? -2000000000 : static_cast<int>(data[0] % 96) - 48;
  const int y = data[1] == 0xFF ? 2000000000 : static_cast<int>(data[1] % 96) - 48;
  PasteClipboardFile(*app, clipboard.path(), x, y);
  return 0;
}
