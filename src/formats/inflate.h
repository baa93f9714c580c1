// Inflate: decompression of a zlib stream (RFC 1950 wrapper around RFC 1951 deflate data).
//
// The decoder pulls compressed bytes from an InflateSource and pushes every decompressed byte,
// in order, into an InflateSink. It never asks the source for a byte that a bit-serial reader
// would not yet have needed: a source may fail a request (a PNG file cut short), and the moment
// of that failure must not depend on how many bits a table lookup happens to peek at. The
// caller also passes an output limit; decoding stops the moment the limit is reached, before
// anything after the byte that reached it is read (a PNG image is complete there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelvaro {

// Compressed input: [next, end) is a run of bytes the decoder may take without side effects.
// The decoder advances `next` as it consumes bytes; when it has used the run up and needs one
// more byte, it calls Refill.
class InflateSource {
 public:
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  // Makes [next, end) a new, non-empty run. Returns false when no more data can be had; the
  // decode then fails.
  virtual bool Refill() = 0;

 protected:
  ~InflateSource() = default;
};

// Decompressed output, delivered in stream order in pieces of any size (at least 1 byte).
class InflateSink {
 public:
  virtual void Write(const uint8_t* data, size_t size) = 0;

 protected:
  ~InflateSink() = default;
};

enum class InflateResult {
  kStreamEnd,    // the final block and the Adler-32 field have been read
  kOutputLimit,  // the output limit was reached; nothing after that byte has been read
  kDataError,    // invalid data, or the source could not deliver a needed byte (see InflateError)
};

// Why a stream failed: one value per place where decoding can fail. Both decoders give the same
// value for the same stream.
enum class InflateError : uint8_t {
  kNone,
  kInputEnded,                       // the source could not deliver a needed byte
  kCodeLengthCodeOverSubscribed,     // RFC 1951 3.2.7: the code-length code lengths
  kInvalidCodeLengthCode,            // a bit pattern that is no code-length code within 15 bits
  kRepeatWithoutLength,              // code-length symbol 16 with no length before it
  kLiteralLengthCodeOverSubscribed,  // the literal/length code lengths
  kDistanceCodeOverSubscribed,       // the distance code lengths
  kInvalidLiteralLengthCode,         // a bit pattern that is no literal/length code
  kInvalidLiteralLengthSymbol,       // literal/length symbol 286 or 287 (fixed code)
  kInvalidDistanceCode,              // a bit pattern that is no distance code
  kInvalidDistanceSymbol,            // distance symbol 30 or 31 (fixed code)
  kDistanceTooFarBack,               // a distance before the first byte of the stream
};

// A short text for the reason, such as "distance too far back".
const char* InflateErrorText(InflateError error);

// RFC 1951 3.2.5: the base values and extra-bit counts of the length and distance codes.
extern const uint16_t kLengthBase[29];
extern const uint8_t kLengthExtra[29];
extern const uint16_t kDistanceBase[30];
extern const uint8_t kDistanceExtra[30];
// RFC 1951 3.2.7: the order in which the code-length code lengths are stored.
extern const uint8_t kCodeLengthOrder[19];

// What both decoders accept, beyond RFC 1951 validity:
// - the zlib header (2 bytes) and the Adler-32 field (4 bytes) are read and not checked;
// - BTYPE 3 is an empty block;
// - code-length repeats that run past the end of the HLIT + HDIST lengths are cut off;
// - in a dynamic block, lengths given to literal/length symbols 286 and 287 and distance
//   symbols 30 and 31 are ignored (those symbols never decode).
// What fails (InflateError): an over-subscribed set of code lengths, a bit pattern that is no
// code within 15 bits, literal/length symbols 286, 287 and distance symbols 30, 31 of the fixed
// code, a repeat code 16 with no length before it, a distance reaching back before the first
// byte of this stream, and a source that cannot deliver a needed byte.
//
// The fast decoder: multi-bit table lookups and a 64-bit bit buffer while the input run and
// the output space allow it, exact bit-by-bit demand at the edges.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Decodes one zlib stream. On return, source.next points just after the last byte the
  // stream used (on kStreamEnd, the last byte of the Adler-32 field). All output produced has
  // been written to the sink, also on kDataError. outputLimit counts bytes of this call.
  InflateResult InflateStream(InflateSource& source, InflateSink& sink, int64_t outputLimit);
  // Why the last InflateStream returned kDataError; kNone after any other result.
  InflateError error() const;

  struct Context;

 private:
  std::unique_ptr<Context> context_;
};

}  // namespace kelvaro
