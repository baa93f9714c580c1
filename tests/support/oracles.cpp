/*
 * Runs the reference libraries on in-memory files and returns their results for comparison.
 * libjpeg, libpng and giflib each report errors through a callback: libjpeg and libpng jump back
 * with longjmp to a setjmp taken before decoding, and giflib returns a null handle or an error
 * code. That callback stores the library's text in the result, which is left with ok false. The
 * libpng and giflib decoders read the caller's byte vector through the same position-tracking
 * context. The zlib helpers wrap deflate and inflate around one buffer, or around repeated 64 KiB
 * chunks.
 */
#include "support/oracles.h"

#include <gtest/gtest.h>
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <csetjmp>

namespace kelvaro::test {
namespace {

// manager must stay the first member: libjpeg hands callbacks a pointer to it, and they cast that
// pointer back to the whole struct.
struct LibjpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  std::string message;
};

// Fills a stack buffer of libjpeg's maximum message length through the library's formatter and
// copies it into a string.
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
  // Replaces libjpeg's default error exit, so an error jumps back to the setjmp below with its
  // text saved instead of ending the process.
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
  // Every libjpeg error from here on lands here. The decompressor is destroyed and the result
  // keeps ok false.
  if (setjmp(error.jump)) {
    result.message = error.message;
    jpeg_destroy_decompress(&cinfo);
    return result;
  }
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  if (mode == LibjpegMode::kLikeOurDecoder) {
    // Forces YCbCr for three-component files whatever the markers say, matching the
    // kLikeOurDecoder setting.
    if (cinfo.num_components == 3) cinfo.jpeg_color_space = JCS_YCbCr;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = FALSE;
  }
  jpeg_start_decompress(&cinfo);
  result.width = static_cast<int>(cinfo.output_width);
  result.height = static_cast<int>(cinfo.output_height);
  result.rgb.resize(static_cast<size_t>(result.width) * result.height * 3);
  // Writes one scanline at a time straight into its place in result.rgb, at row offset
  // output_scanline times width times 3.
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
  // BGRA puts the bytes in B, G, R, A order in memory. The loop below packs p[2], p[1], p[0] into
  // 0xRRGGBB and drops alpha.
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

namespace {

// The read cursor over the caller's bytes. DecodeWithGiflib also uses it, with result left null.
struct LibpngContext {
  const std::vector<uint8_t>* file = nullptr;
  size_t position = 0;
  LibpngImage* result = nullptr;
};

}  // namespace

LibpngImage DecodeWithLibpng(const std::vector<uint8_t>& file) {
  LibpngImage result;
  LibpngContext context{&file, 0, &result};
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, &context,
      [](png_structp p, png_const_charp text) {
        // Errors store their text and jump back to the setjmp below. Warnings only count, and keep
        // the text of the first one.
        static_cast<LibpngContext*>(png_get_error_ptr(p))->result->message = text;
        png_longjmp(p, 1);
      },
      [](png_structp p, png_const_charp text) {
        LibpngImage* r = static_cast<LibpngContext*>(png_get_error_ptr(p))->result;
        if (r->warnings++ == 0) r->message = text;
      });
  png_infop info = png_create_info_struct(png);
  // Declared before setjmp, so a longjmp back to it skips no constructor or destructor of rows.
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    result.ok = false;
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
  }
  png_set_read_fn(png, &context, [](png_structp p, png_bytep out, size_t n) {
    LibpngContext* c = static_cast<LibpngContext*>(png_get_io_ptr(p));
    // Asking for more bytes than remain is an error, not a short read. A cut-off file therefore
    // fails with this text.
    if (c->file->size() - c->position < n) png_error(p, "read past the end of the file");
    std::memcpy(out, c->file->data() + c->position, n);
    c->position += n;
  });
  png_read_info(png, info);
  result.width = static_cast<int>(png_get_image_width(png, info));
  result.height = static_cast<int>(png_get_image_height(png, info));
  result.colorType = png_get_color_type(png, info);
  result.bitDepth = png_get_bit_depth(png, info);
  // These transforms turn every colour type and depth into 8-bit RGB, e.g. 16-bit grey+alpha
  // becomes three 8-bit channels, so each row must be exactly width * 3 bytes.
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_gray_to_rgb(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  // Lets png_read_image run all interlace passes, so the rows come out complete and in order.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  EXPECT_EQ(rowBytes, static_cast<size_t>(result.width) * 3);
  result.rgb.resize(rowBytes * static_cast<size_t>(result.height));
  rows.resize(static_cast<size_t>(result.height));
  for (size_t r = 0; r < rows.size(); ++r) rows[r] = result.rgb.data() + r * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  result.ok = true;
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

GiflibImage DecodeWithGiflib(const std::vector<uint8_t>& file) {
  GiflibImage result;
  LibpngContext context{&file, 0, nullptr};  // only the bytes and the position are used
  int error = 0;
  GifFileType* gif = DGifOpen(
      &context,
      [](GifFileType* g, GifByteType* out, int n) -> int {
        LibpngContext* c = static_cast<LibpngContext*>(g->UserData);
        // Gives back fewer bytes than asked once the file runs out, rather than failing; giflib
        // then sees the short count.
        const size_t take = std::min(static_cast<size_t>(n), c->file->size() - c->position);
        std::memcpy(out, c->file->data() + c->position, take);
        c->position += take;
        return static_cast<int>(take);
      },
      &error);
  if (gif == nullptr) {
    result.message = GifErrorString(error);
    return result;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    result.message = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return result;
  }
  result.screenWidth = gif->SWidth;
  result.screenHeight = gif->SHeight;
  result.frames = gif->ImageCount;
  if (gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    result.width = image.ImageDesc.Width;
    result.height = image.ImageDesc.Height;
    result.rgb.resize(static_cast<size_t>(result.width) * result.height * 3);
    // DGifSlurp puts the rows of an interlaced image in order itself.
    for (int i = 0; i < result.height; ++i) {
      for (int c = 0; c < result.width; ++c) {
        const int index = image.RasterBits[static_cast<size_t>(i) * result.width + c];
        uint8_t* p = result.rgb.data() + (static_cast<size_t>(i) * result.width + c) * 3;
        // An index outside the colour table, or a frame with no table at all, leaves the pixel at
        // the zero from resize.
        if (map && index < map->ColorCount) {
          p[0] = map->Colors[index].Red;
          p[1] = map->Colors[index].Green;
          p[2] = map->Colors[index].Blue;
        }
      }
    }
  }
  result.ok = true;
  DGifCloseFile(gif, &error);
  return result;
}

std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& data, int level, int strategy) {
  z_stream z{};
  // windowBits 15 makes a zlib-wrapped stream (header and Adler-32), not raw deflate.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  // deflateBound plus slack lets the single Z_FINISH call below finish without a second output
  // buffer.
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
  // The result is Z_STREAM_END only if the stream is complete. If output runs out first, e.g. 12
  // decoded bytes against expectedSize 10, the result is Z_OK or Z_BUF_ERROR, 11 bytes are kept
  // and the call returns false.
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
  // Keeps inflating while zlib reports progress. Stream end, a data error or input exhausted
  // mid-stream all stop the loop, and the bytes produced so far are kept.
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
