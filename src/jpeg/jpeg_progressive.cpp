// Scans decoded into a coefficient buffer: the progressive scans of T.81 Annex G (DC first and
// refinement, AC first with end-of-band runs, AC refinement; G.1.2, G.2), and sequential scans
// of baseline frames whose components come in separate scans (F.2.2).
//
// Unlike a baseline scan decoded straight into the image, these scans must end where their data
// end, so that the marker walk can go on to the next scan: the bit reader stops at the first
// marker (T.81 B.1.1.2: FF followed by a byte other than 00; fill bytes FF are skipped) and
// gives zero bits from there on. As in libjpeg, once a scan needs bits beyond its data, the
// rest of the scan (up to the next restart marker found) leaves its coefficients untouched
// instead of filling them from those zero bits.
#include "jpeg/jpeg_progressive.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvaro {

namespace {

constexpr int kEndOfFile = 0x100;  // "marker" at the end of the file

// The entropy-coded data of one scan, read from the file in blocks; remembers where the marker
// that ends them starts.
class ScanBitReader {
 public:
  explicit ScanBitReader(File& file) : file_(file), buffer_(kChunk) {
    bufferStart_ = file.Position();
  }

  // Makes at least 57 bits available (zero bits past the data).
  inline void Refill() {
    if (bitCount_ > 56) return;
    // Eight bytes without an FF among them go in at once (most of the data).
    if (marker_ == 0 && end_ - pos_ >= 8) {
      uint64_t word;
      std::memcpy(&word, buffer_.data() + pos_, 8);
      word = __builtin_bswap64(word);
      const uint64_t inverted = ~word;
      if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
        const int bytes = (64 - bitCount_) / 8;
        const uint64_t taken = bytes == 8 ? word : word & ~(~uint64_t{0} >> (8 * bytes));
        bits_ |= taken >> bitCount_;
        bitCount_ += 8 * bytes;
        realBits_ += 8 * bytes;
        pos_ += static_cast<size_t>(bytes);
        return;
      }
    }
    while (bitCount_ <= 56) {
      if (marker_ == 0) {
        const int byte = NextByte();
        if (byte != 0xFF && byte >= 0) {
          bits_ |= static_cast<uint64_t>(byte) << (56 - bitCount_);
          bitCount_ += 8;
          realBits_ += 8;
          continue;
        }
        if (byte < 0) {
          SetMarker(kEndOfFile);
        } else if (FollowFf()) {
          bits_ |= uint64_t{0xFF} << (56 - bitCount_);
          bitCount_ += 8;
          realBits_ += 8;
          continue;
        }
      }
      // At the marker: zero bits, which do not count as data.
      bitCount_ = 64;
    }
  }

  inline void Consume(int n) {
    bits_ <<= n;
    bitCount_ -= n;
    realBits_ -= n;
  }

  // Needs 16 bits available.
  inline int DecodeSymbol(const FastHuffmanTable& t) {
    return DecodeHuffmanSymbol(bits_, t, [this](int n) { Consume(n); });
  }

  // n (0..16) bits as an unsigned number; needs n bits available.
  inline int Bits(int n) {
    if (n == 0) return 0;
    const int b = static_cast<int>(bits_ >> (64 - n));
    Consume(n);
    return b;
  }

  // T.81 F.2.2.1 EXTEND; needs s bits available.
  inline int ReceiveExtend(int s) {
    if (s == 0) return 0;
    const int b = Bits(s);
    return (b >> (s - 1)) ? b : b - ((1 << s) - 1);
  }

  // Whether the scan has read bits beyond its data.
  bool Exhausted() const { return realBits_ < 0; }

  // At a restart interval: drops the bits left, finds the next marker and, when it is a restart
  // marker (any of RST0..7), steps over it. Returns whether it was one.
  bool Restart() {
    DropBits();
    if (marker_ == 0) FindMarker();
    if (marker_ >= 0xD0 && marker_ <= 0xD7) {
      NextByte();  // the marker's second byte
      marker_ = 0;
      return true;
    }
    return false;
  }

  // After the scan: positions the file on the marker that follows the data (restart markers
  // left over are passed), or at the end of the file.
  void Finish() {
    DropBits();
    for (;;) {
      if (marker_ == 0) FindMarker();
      if (marker_ < 0xD0 || marker_ > 0xD7) break;
      NextByte();
      marker_ = 0;
    }
    file_.Seek(markerOffset_);
  }

 private:
  static constexpr size_t kChunk = 65536;

  // The next byte of the file, or -1 at its end.
  inline int NextByte() {
    if (pos_ == end_ && !Fill()) return -1;
    return buffer_[pos_++];
  }
  inline int PeekByte() {
    if (pos_ == end_ && !Fill()) return -1;
    return buffer_[pos_];
  }
  bool Fill() {
    if (atEnd_) return false;
    bufferStart_ += static_cast<int64_t>(end_);
    end_ = file_.Read(buffer_.data(), kChunk);
    pos_ = 0;
    if (end_ == 0) atEnd_ = true;
    return end_ > 0;
  }
  int64_t Offset() const { return bufferStart_ + static_cast<int64_t>(pos_); }

  // After a data byte FF: skips fill bytes FF; a following 00 makes the FF data (true),
  // anything else is a marker, left unread (false).
  bool FollowFf() {
    int next = PeekByte();
    while (next == 0xFF) {
      NextByte();
      next = PeekByte();
    }
    if (next == 0) {
      NextByte();
      return true;
    }
    SetMarker(next < 0 ? kEndOfFile : next);
    return false;
  }

  void SetMarker(int marker) {
    marker_ = marker;
    // The walk reads the marker from its last FF; at the end of the file it finds the end.
    markerOffset_ = marker == kEndOfFile ? Offset() : Offset() - 1;
  }

  // Skips bytes up to the next marker.
  void FindMarker() {
    for (;;) {
      const int byte = NextByte();
      if (byte < 0) {
        SetMarker(kEndOfFile);
        return;
      }
      if (byte == 0xFF && !FollowFf()) return;
    }
  }

  void DropBits() {
    bits_ = 0;
    bitCount_ = 0;
    realBits_ = 0;
  }

  File& file_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0, end_ = 0;
  int64_t bufferStart_ = 0;  // file offset of buffer_[0]
  bool atEnd_ = false;
  uint64_t bits_ = 0;  // unread bits, most significant first
  int bitCount_ = 0;
  int realBits_ = 0;  // of those, the ones that came from the data (negative: overrun)
  int marker_ = 0;    // second byte of the marker reached, kEndOfFile, or 0
  int64_t markerOffset_ = 0;
};

enum class ScanKind { kSequential, kDcFirst, kDcRefine, kAcFirst, kAcRefine };

struct ScanHeader {
  int count = 0;
  std::array<int, 4> components{};  // frame component indices, in frame order
  int ss = 0, se = 63, ah = 0, al = 0;
};

uint16_t ReadU16BE(File& file) {
  uint8_t b[2];
  file.Read(b, 2);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

// SOS (T.81 B.2.3): every scan component names a frame component by identifier, in frame
// order (a later scan component never names an earlier frame component).
JpegError ReadScanHeader(File& file, JpegDecoderState& state, ScanHeader& scan) {
  ReadU16BE(file);  // length, not used
  scan.count = file.ReadByte();
  if (scan.count < 1 || scan.count > state.frame.componentCount) return JpegError::kBadScanHeader;
  int next = 0;
  for (int i = 0; i < scan.count; ++i) {
    const uint8_t identifier = file.ReadByte();
    const uint8_t tables = file.ReadByte();
    while (next < state.frame.componentCount && state.components[next].identifier != identifier) {
      ++next;
    }
    if (next == state.frame.componentCount) return JpegError::kBadScanHeader;
    if ((tables >> 4) > 3 || (tables & 15) > 3) return JpegError::kBadTableSelector;
    state.components[next].dcTable = static_cast<uint8_t>(tables >> 4);
    state.components[next].acTable = static_cast<uint8_t>((tables & 15) + 4);
    scan.components[i] = next++;
  }
  scan.ss = file.ReadByte();
  scan.se = file.ReadByte();
  const uint8_t approximation = file.ReadByte();
  scan.ah = approximation >> 4;
  scan.al = approximation & 15;
  return JpegError::kNone;
}

// T.81 G.1.1.1: a DC scan has Ss = Se = 0; an AC scan 1 <= Ss <= Se <= 63 and one component;
// a refinement scan lowers the bit position by one. Al is at most 13 (libjpeg's bound: with
// 8-bit samples the quantised DC needs 11 bits, AC 10, plus sign).
bool ProgressionValid(const ScanHeader& scan) {
  if (scan.ss == 0) {
    if (scan.se != 0) return false;
  } else if (scan.se < scan.ss || scan.se > 63 || scan.count != 1) {
    return false;
  }
  if (scan.ah != 0 && scan.al != scan.ah - 1) return false;
  return scan.al <= 13;
}

class CoefficientScanDecoder {
 public:
  CoefficientScanDecoder(File& file, const JpegDecoderState& state, CoefficientImage& image,
                         const ScanHeader& scan, ScanKind kind)
      : reader_(file), state_(state), image_(image), scan_(scan), kind_(kind) {
    for (int i = 0; i < scan.count; ++i) {
      const JpegComponent& c = state.components[scan.components[i]];
      if (kind == ScanKind::kSequential || kind == ScanKind::kDcFirst) {
        tables_[c.dcTable].Build(state.huffmanTables[c.dcTable]);
      }
      if (kind == ScanKind::kSequential || kind == ScanKind::kAcFirst ||
          kind == ScanKind::kAcRefine) {
        tables_[c.acTable].Build(state.huffmanTables[c.acTable]);
      }
    }
  }

  void Run() {
    if (scan_.count == 1) {
      // Non-interleaved (T.81 A.2.2): the component's blocks in raster order, one per MCU.
      const int c = scan_.components[0];
      const CoefficientPlane& plane = image_.planes[c];
      const int64_t total = static_cast<int64_t>(plane.codedWide) * plane.codedHigh;
      for (int64_t i = 0; i < total; ++i) {
        if (i > 0) BetweenMcus();
        if (skipping_) continue;
        const int row = static_cast<int>(i / plane.codedWide);
        const int column = static_cast<int>(i % plane.codedWide);
        DecodeBlock(c, image_.Block(c, row, column));
        if (reader_.Exhausted()) skipping_ = true;
      }
    } else {
      // Interleaved (T.81 A.2.3): each MCU holds every scan component's H x V blocks.
      const CoefficientPlane& first = image_.planes[0];
      const int mcusX = first.blocksWide / first.mcuBlocksWide;
      const int mcusY = first.blocksHigh / first.mcuBlocksHigh;
      for (int mcuY = 0; mcuY < mcusY; ++mcuY) {
        for (int mcuX = 0; mcuX < mcusX; ++mcuX) {
          if (mcuY > 0 || mcuX > 0) BetweenMcus();
          if (skipping_) continue;
          for (int i = 0; i < scan_.count; ++i) {
            const int c = scan_.components[i];
            const CoefficientPlane& plane = image_.planes[c];
            for (int by = 0; by < plane.mcuBlocksHigh; ++by) {
              for (int bx = 0; bx < plane.mcuBlocksWide; ++bx) {
                DecodeBlock(c, image_.Block(c, mcuY * plane.mcuBlocksHigh + by,
                                            mcuX * plane.mcuBlocksWide + bx));
              }
            }
          }
          if (reader_.Exhausted()) skipping_ = true;
        }
      }
    }
    reader_.Finish();
  }

 private:
  // Counts MCUs; at the end of a restart interval resets the predictors and the end-of-band
  // run and steps over the restart marker. When none is found, the rest of the scan is
  // skipped; when one is found, decoding resumes after it.
  void BetweenMcus() {
    const int interval = state_.restartInterval;
    if (interval == 0) return;
    if (++mcuCounter_ < interval) return;
    mcuCounter_ = 0;
    skipping_ = !reader_.Restart();
    dcPredictors_ = {};
    endOfBandRun_ = 0;
  }

  void DecodeBlock(int component, int16_t* block) {
    switch (kind_) {
      case ScanKind::kSequential:
        DecodeSequential(component, block);
        break;
      case ScanKind::kDcFirst:
        DecodeDcFirst(component, block);
        break;
      case ScanKind::kDcRefine:
        reader_.Refill();
        if (reader_.Bits(1)) block[0] = static_cast<int16_t>(block[0] | (1 << scan_.al));
        break;
      case ScanKind::kAcFirst:
        DecodeAcFirst(component, block);
        break;
      case ScanKind::kAcRefine:
        DecodeAcRefine(component, block);
        break;
    }
  }

  // T.81 F.2.2.1 and F.2.2.2, as the baseline scan reads them: a DC difference added to a
  // 16-bit predictor, then run/size symbols up to EOB or the last coefficient.
  void DecodeSequential(int component, int16_t* block) {
    const JpegComponent& c = state_.components[component];
    reader_.Refill();
    const int dcSymbol = reader_.DecodeSymbol(tables_[c.dcTable]);
    const int difference = reader_.ReceiveExtend(dcSymbol & 15);
    int16_t& predictor = dcPredictors_[component];
    predictor = static_cast<int16_t>(static_cast<uint16_t>(predictor + difference));
    block[0] = predictor;
    const FastHuffmanTable& ac = tables_[c.acTable];
    for (int k = 1;;) {
      reader_.Refill();
      const int symbol = reader_.DecodeSymbol(ac);
      const int value = reader_.ReceiveExtend(symbol & 15);
      if (symbol == 0) return;
      k += symbol >> 4;
      if (k > 63) return;
      block[k] = static_cast<int16_t>(value);
      if (++k == 64) return;
    }
  }

  // T.81 G.1.2.1: the DC difference, scaled by the point transform.
  void DecodeDcFirst(int component, int16_t* block) {
    const JpegComponent& c = state_.components[component];
    reader_.Refill();
    const int symbol = reader_.DecodeSymbol(tables_[c.dcTable]);
    const int difference = reader_.ReceiveExtend(symbol & 15);
    int16_t& predictor = dcPredictors_[component];
    predictor = static_cast<int16_t>(static_cast<uint16_t>(predictor + difference));
    block[0] = static_cast<int16_t>(static_cast<uint16_t>(predictor) << scan_.al);
  }

  // T.81 G.1.2.2: run/size symbols within Ss..Se; a symbol R/0 with R < 15 starts an
  // end-of-band run of 2^R plus R more bits blocks (this one included).
  void DecodeAcFirst(int component, int16_t* block) {
    if (endOfBandRun_ > 0) {
      --endOfBandRun_;
      return;
    }
    const FastHuffmanTable& ac = tables_[state_.components[component].acTable];
    for (int k = scan_.ss; k <= scan_.se; ++k) {
      reader_.Refill();
      const int symbol = reader_.DecodeSymbol(ac);
      const int run = symbol >> 4, size = symbol & 15;
      if (size != 0) {
        const int value = reader_.ReceiveExtend(size);
        k += run;
        if (k > scan_.se) return;  // a run past the band: damaged data
        block[k] = static_cast<int16_t>(static_cast<uint32_t>(value) << scan_.al);
      } else if (run == 15) {
        k += 15;
      } else {
        endOfBandRun_ = (1 << run) + reader_.Bits(run) - 1;
        return;
      }
    }
  }

  // T.81 G.1.2.3: each coefficient already non-zero gets one correction bit (added away from
  // zero when set); a symbol of size 1 places a new coefficient of +-2^Al after `run` zero
  // coefficients still zero; end-of-band runs carry the corrections only.
  void DecodeAcRefine(int component, int16_t* block) {
    const int one = 1 << scan_.al;
    int k = scan_.ss;
    auto refine = [&](int16_t& coefficient) {
      reader_.Refill();
      if (reader_.Bits(1) && (coefficient & one) == 0) {
        coefficient =
            static_cast<int16_t>(coefficient >= 0 ? coefficient + one : coefficient - one);
      }
    };
    const uint64_t band = (~uint64_t{0} << scan_.ss) & (~uint64_t{0} >> (63 - scan_.se));
    uint64_t nonZero = NonZeroMask(block) & band;
    if (endOfBandRun_ == 0) {
      const FastHuffmanTable& ac = tables_[state_.components[component].acTable];
      for (; k <= scan_.se; ++k) {
        reader_.Refill();
        const int symbol = reader_.DecodeSymbol(ac);
        const int run = symbol >> 4;
        int value = 0;
        if ((symbol & 15) != 0) {
          // Size 1 is the only one allowed here; others are read as 1 (libjpeg does the same).
          value = reader_.Bits(1) ? one : -one;
        } else if (run != 15) {
          endOfBandRun_ = (1 << run) + reader_.Bits(run);
          break;
        }
        // Pass `run` coefficients that are still zero (refining the non-zero ones on the way)
        // and stop on the next zero one, where the new coefficient goes; or at the band's end.
        const uint64_t fromK = band & (~uint64_t{0} << k);
        uint64_t zeros = ~nonZero & fromK;
        for (int i = 0; i < run && zeros != 0; ++i) zeros &= zeros - 1;
        const int stop = zeros != 0 ? __builtin_ctzll(zeros) : scan_.se + 1;
        uint64_t passed = nonZero & fromK;
        if (stop < 64) passed &= (uint64_t{1} << stop) - 1;
        while (passed != 0) {
          refine(block[__builtin_ctzll(passed)]);
          passed &= passed - 1;
        }
        k = stop;
        if (value != 0 && k <= scan_.se) {
          block[k] = static_cast<int16_t>(value);
          nonZero |= uint64_t{1} << k;
        }
      }
    }
    if (endOfBandRun_ > 0) {
      // Only the non-zero coefficients from k to Se take a bit: visit just those.
      if (k <= scan_.se) {
        uint64_t rest = nonZero & (~uint64_t{0} << k);
        while (rest != 0) {
          refine(block[__builtin_ctzll(rest)]);
          rest &= rest - 1;
        }
      }
      --endOfBandRun_;
    }
  }

  ScanBitReader reader_;
  const JpegDecoderState& state_;
  CoefficientImage& image_;
  const ScanHeader& scan_;
  const ScanKind kind_;
  std::array<FastHuffmanTable, 8> tables_;
  std::array<int16_t, 4> dcPredictors_{};
  int endOfBandRun_ = 0;
  int mcuCounter_ = 0;
  bool skipping_ = false;
};

}  // namespace

JpegError AllocateCoefficients(const JpegDecoderState& state, CoefficientImage& image,
                               int64_t pixelLimit, SizeRefusal& refused) {
  const ScanLayout layout = MakeScanLayout(state);
  const int width = state.frame.width, height = state.frame.height;
  int64_t total = 0;
  for (int c = 0; c < layout.componentCount; ++c) {
    CoefficientPlane& p = image.planes[c];
    p.mcuBlocksWide = c == 0 ? layout.h : layout.chromaH;
    p.mcuBlocksHigh = c == 0 ? layout.v : layout.chromaV;
    p.blocksWide = layout.mcusX * p.mcuBlocksWide;
    p.blocksHigh = layout.mcusY * p.mcuBlocksHigh;
    // Component size (T.81 A.1.1): ceil(X * H / Hmax), ceil(Y * V / Vmax); the luma factors
    // are the largest ones in every layout the decoder takes.
    const int64_t componentWidth = (int64_t{width} * p.mcuBlocksWide + layout.h - 1) / layout.h;
    const int64_t componentHeight = (int64_t{height} * p.mcuBlocksHigh + layout.v - 1) / layout.v;
    p.codedWide = static_cast<int>((componentWidth + 7) / 8);
    p.codedHigh = static_cast<int>((componentHeight + 7) / 8);
    p.offset = static_cast<size_t>(total);
    total += int64_t{p.blocksWide} * p.blocksHigh * 64;
  }
  // The image buffer and the coefficients (two bytes each, half a pixel) share one bound.
  const int64_t pixels = (int64_t{width} + 16) * (int64_t{height} + 16);
  if (!ImageSizeAllowed(width + 16, height + 16, pixelLimit) || pixels + total / 2 > pixelLimit) {
    refused = RefuseSize(width + 16, height + 16, pixelLimit, pixels + total / 2);
    return JpegError::kSizeTooLarge;
  }
  if (!image.coefficients.Allocate(static_cast<size_t>(total))) return JpegError::kOutOfMemory;
  return JpegError::kNone;
}

JpegError DecodeCoefficientScan(File& file, JpegDecoderState& state, CoefficientImage& image,
                                bool progressive) {
  ScanHeader scan;
  if (const JpegError e = ReadScanHeader(file, state, scan); e != JpegError::kNone) return e;
  ScanKind kind = ScanKind::kSequential;
  if (progressive) {
    if (!ProgressionValid(scan)) return JpegError::kBadProgression;
    if (scan.ss == 0) {
      kind = scan.ah == 0 ? ScanKind::kDcFirst : ScanKind::kDcRefine;
    } else {
      kind = scan.ah == 0 ? ScanKind::kAcFirst : ScanKind::kAcRefine;
    }
  }
  for (int i = 0; i < scan.count; ++i) {
    const int index = scan.components[i];
    const JpegComponent& c = state.components[index];
    const bool needDc = kind == ScanKind::kSequential || kind == ScanKind::kDcFirst;
    const bool needAc =
        kind == ScanKind::kSequential || kind == ScanKind::kAcFirst || kind == ScanKind::kAcRefine;
    if (needDc && !state.huffmanTables[c.dcTable].defined) return JpegError::kUndefinedTable;
    if (needAc && !state.huffmanTables[c.acTable].defined) return JpegError::kUndefinedTable;
    if (!image.quantLatched[index]) {
      if (!state.quantTables[c.quantTable].defined) return JpegError::kUndefinedTable;
      image.quant[index] = state.quantTables[c.quantTable].steps;
      image.quantLatched[index] = true;
    }
  }
  // About 100 KB of lookup tables: on the heap.
  auto decoder = std::make_unique<CoefficientScanDecoder>(file, state, image, scan, kind);
  decoder->Run();
  return JpegError::kNone;
}

}  // namespace kelvaro
