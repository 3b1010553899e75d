#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/result.h"

namespace qb {

// The CMYK profile of coated offset paper (FOGRA39 characterisation) that
// print exports convert to and embed.
std::span<const std::uint8_t> print_profile_bytes();

// The printing condition the profile describes, as print workflows name it.
inline constexpr const char* kPrintCondition = "FOGRA39";
inline constexpr const char* kPrintConditionInfo =
    "Coated FOGRA39 (ISO 12647-2:2004), commercial offset, coated paper";
inline constexpr const char* kPrintRegistry = "http://www.color.org";

// sRGB to the print profile's CMYK, relative colorimetric with black-point
// compensation. 0 is no ink and 255 full ink. Converting is safe from several
// threads at once.
class CmykTransform {
 public:
  // Fails with "Cannot prepare print colours: {error}".
  static Result<CmykTransform> create();
  // `pixels` RGB triples to as many CMYK quadruples.
  void convert(const std::uint8_t* rgb, std::uint8_t* cmyk, std::size_t pixels) const;

 private:
  std::shared_ptr<void> transform_;
};

}  // namespace qb
