#pragma once

// What every format decoder shares: how it reports failure, what it hands
// back before orientation, and the memory bound it keeps to.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/image.h"

namespace qb {

// A decoder may hold at most this much at a time, decoded pixels included.
// The fuzzing build takes a smaller bound, so that anything a decoder
// allocates beyond it stands out against the fuzzer's allocation limit.
#ifndef QB_DECODER_MEMORY_LIMIT_MIB
#define QB_DECODER_MEMORY_LIMIT_MIB 512
#endif
#define QB_DECODER_MIB_TEXT_(n) #n
#define QB_DECODER_MIB_TEXT(n) QB_DECODER_MIB_TEXT_(n)
inline constexpr std::size_t kDecoderMemoryLimit = std::size_t{QB_DECODER_MEMORY_LIMIT_MIB} << 20;
// How messages name the bound.
#define QB_DECODER_LIMIT_TEXT "the decoder memory limit of " QB_DECODER_MIB_TEXT(QB_DECODER_MEMORY_LIMIT_MIB) " MiB"

// Where a decoder gave up; decode() turns each into its own message.
enum class DecodeStage : std::uint8_t { header, orientation, pixels };

struct DecodeError {
  DecodeStage stage;
  std::string text;
};

template <class T>
using DecodeResult = std::expected<T, DecodeError>;

inline std::unexpected<DecodeError> decode_error(DecodeStage stage, std::string text) {
  return std::unexpected<DecodeError>(DecodeError{stage, std::move(text)});
}

struct DecodeRequest {
  // 0 decodes at full size. Otherwise a decoder that can decode reduced
  // (JPEG's DCT scaling) may return the smallest size whose longer side is
  // still at least this many pixels.
  std::uint32_t min_long_side = 0;
};

// Pixels as stored in the file, before the EXIF orientation is applied.
struct Decoded {
  Image image;
  int orientation = 1;
  // The file's full size as its header records it, before orientation.
  std::uint32_t stored_width = 0;
  std::uint32_t stored_height = 0;
  // The ICC profile the file embeds, empty when it has none; decode turns
  // grey and RGB pixels it describes into sRGB.
  std::vector<std::uint8_t> icc;
};

// Fails, before anything large is allocated, when pixels of this shape would
// not fit the bound.
std::optional<DecodeError> check_pixel_budget(std::uint64_t width, std::uint64_t height,
                                              std::uint64_t bytes_per_pixel);

// The orientation (1 to 8) recorded in an EXIF block, with or without the
// "Exif\0\0" prefix; 1 when the block has none or cannot be parsed.
int exif_orientation(std::span<const std::uint8_t> exif);

// Turns stored pixels upright for EXIF orientation 1 to 8; others leave them.
void apply_orientation(Image& image, int orientation);

// One entry per format. Each reads `file` from its current position (the
// start) and never closes it.
DecodeResult<Decoded> decode_jpeg(std::FILE* file, const DecodeRequest& request);
DecodeResult<Decoded> decode_png(std::FILE* file, const DecodeRequest& request);
DecodeResult<Decoded> decode_webp(std::FILE* file, const DecodeRequest& request);
DecodeResult<Decoded> decode_tiff(std::FILE* file, const DecodeRequest& request);
// HEIC and AVIF alike: the primary image, with the file's rotation, mirror
// and crop already applied; coded colours are turned into sRGB here, an ICC
// profile is handed on like every format's.
DecodeResult<Decoded> decode_heif(std::FILE* file, const DecodeRequest& request);

// Receives a JPEG's rows one at a time, top to bottom.
class JpegRowSink {
 public:
  virtual ~JpegRowSink() = default;
  // Seen once, before any pixel is decoded; false stops there.
  virtual bool accept(std::uint32_t width, std::uint32_t height, ColorType color) = 0;
  // Where stored row y is to be written; every earlier row is complete.
  virtual std::uint8_t* row(std::uint32_t y) = 0;
  // Rows 0 to y are complete; false stops the decode.
  virtual bool ready(std::uint32_t y) = 0;
};

enum class JpegStreamEnd : std::uint8_t { done, declined, failed };

// Decodes exactly as decode_jpeg does at full size, keeping no picture, but
// only a baseline file of one scan, stored upright (EXIF orientation 1), in
// grey or RGB and within the decoder memory bound; any other file is
// declined before its pixels are read. A stream decode_jpeg would fail on
// ends in `failed`, without a message: the caller learns it from decode.
// Given `orientation`, a file of any EXIF orientation is streamed as stored
// and its orientation is put there. Rows come in sRGB, except that given
// `icc`, RGB rows come as the file codes them and the profile that would
// change them is put there before the sink's accept (left empty otherwise).
JpegStreamEnd stream_jpeg(std::FILE* file, JpegRowSink& sink, int* orientation = nullptr,
                          std::vector<std::uint8_t>* icc = nullptr);

}  // namespace qb
