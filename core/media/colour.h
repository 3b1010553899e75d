#pragma once

// Photos describe their colours with an embedded ICC profile or, in HEIF
// files, with coded primaries and transfer; everything downstream (previews,
// export, checks) works in sRGB, so pixels are converted once, as decoded.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "media/image.h"

namespace qb {

// The sRGB profile (ICC version 2, matrix and 1024-entry curves) that
// exports embed. The same bytes on every call and in every run.
std::span<const std::uint8_t> srgb_icc_profile();

// Colours coded by numbers instead of a profile (the primaries and transfer
// characteristics of ITU-T H.273, as HEIF files carry them).
struct CodedColour {
  std::uint16_t primaries = 2;  // 2: unspecified
  std::uint16_t transfer = 2;
};

// Converts pixels of one layout to sRGB, with the relative colorimetric
// intent and black-point compensation. Alpha is copied unchanged. One
// converter may serve several threads at once.
class ColourConverter {
 public:
  ColourConverter(void* transform, std::size_t in_bytes, std::size_t out_bytes);
  ~ColourConverter();
  ColourConverter(const ColourConverter&) = delete;
  ColourConverter& operator=(const ColourConverter&) = delete;

  // `count` pixels from `in` to `out`; the two may be the same buffer when
  // a pixel takes as many bytes in as out.
  void convert(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const;
  // Every pixel of a whole image, in place.
  void convert(Image& image) const;

 private:
  void* transform_;
  std::size_t in_bytes_;
  std::size_t out_bytes_;
};

// A converter from the pixels an ICC profile describes, or none when they
// need no conversion: no profile, a profile that cannot be read, one made
// for another colour space than the pixels' (grey, RGB), or one that gives
// the same colours as sRGB. Grey stays grey and RGB stays RGB.
std::unique_ptr<ColourConverter> converter_from_icc(std::span<const std::uint8_t> icc, ColorType color,
                                                    std::uint8_t bit_depth);

// The same for coded colours; none for sRGB, unspecified or values it does
// not know.
std::unique_ptr<ColourConverter> converter_from_coded(const CodedColour& coded, ColorType color,
                                                      std::uint8_t bit_depth);

// From 8-bit CMYK (`inverted`: 0 is full ink, as Adobe writes it) to 8-bit
// RGB by a CMYK profile; none when the profile is missing, unreadable or not
// a CMYK one.
std::unique_ptr<ColourConverter> cmyk_converter(std::span<const std::uint8_t> icc, bool inverted);

}  // namespace qb
