// The plain inflate decoder: one bit at a time, one table probe per bit, every output byte
// handed to the sink on its own. It is the readable account of the format and the yardstick
// that the fast Inflater is tested against (same output, same bytes consumed, same result).
#pragma once

#include <memory>

#include "formats/inflate.h"

namespace kelvaro {

class ReferenceInflater {
 public:
  ReferenceInflater();
  ~ReferenceInflater();
  ReferenceInflater(const ReferenceInflater&) = delete;
  ReferenceInflater& operator=(const ReferenceInflater&) = delete;

  // Same contract as Inflater::InflateStream.
  InflateResult InflateStream(InflateSource& source, InflateSink& sink, int64_t outputLimit);
  InflateError error() const;

  struct Context;

 private:
  std::unique_ptr<Context> context_;
};

}  // namespace kelvaro
