#include "support/oracles.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstddef>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>

namespace kelvaro::test {
namespace {

struct LibjpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  std::string message;
};

std::string MessageText(j_common_ptr c) {
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  return text;
}

}  // namespace

LibjpegImage DecodeWithLibjpeg(const std::vector<uint8_t>& file, LibjpegMode mode) {
  LibjpegImage result;
  jpeg_decompress_struct cinfo;
  LibjpegError error;
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = [](j_common_ptr c) {
    LibjpegError* e = reinterpret_cast<LibjpegError*>(c->err);
    e->message = MessageText(c);
    std::longjmp(e->jump, 1);
  };
  // Warnings are kept instead of printed; libjpeg's emit_message still counts them.
  error.manager.output_message = [](j_common_ptr c) {
    reinterpret_cast<LibjpegError*>(c->err)->message = MessageText(c);
  };
  jpeg_create_decompress(&cinfo);
  if (setjmp(error.jump)) {
    result.message = error.message;
    jpeg_destroy_decompress(&cinfo);
    return result;
  }
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  if (mode == LibjpegMode::kLikeOurDecoder) {
    if (cinfo.num_components == 3) cinfo.jpeg_color_space = JCS_YCbCr;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = FALSE;
  }
  jpeg_start_decompress(&cinfo);
  result.width = static_cast<int>(cinfo.output_width);
  result.height = static_cast<int>(cinfo.output_height);
  result.rgb.resize(static_cast<size_t>(result.width) * result.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row =
        result.rgb.data() + static_cast<size_t>(cinfo.output_scanline) * result.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  result.warnings = error.manager.num_warnings;
  result.message = error.message;
  result.ok = true;
  jpeg_destroy_decompress(&cinfo);
  return result;
}

bool LoadPngWithLibpng(const std::string& path, ImageBuffer& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) return false;
  if (!image.Allocate(static_cast<int>(png.width), static_cast<int>(png.height))) return false;
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint8_t* p = bytes.data() + i * 4;
    image.pixels[i] = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  }
  return true;
}

std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool ZlibInflate(const std::vector<uint8_t>& stream, size_t expectedSize,
                 std::vector<uint8_t>& out) {
  out.assign(expectedSize + 1, 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return r == Z_STREAM_END;
}

std::vector<uint8_t> ZlibInflateAll(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return out;
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::vector<uint8_t> chunk(65536);
  int r;
  do {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    r = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
  } while (r == Z_OK);
  inflateEnd(&z);
  return out;
}

}  // namespace kelvaro::test
