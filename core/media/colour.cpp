/*
 * Decides whether a photo's colours differ from sRGB and, if so, prepares a Little CMS transform
 * that rewrites them. Embedded profiles and coded numbers both become a source profile for
 * converter_from_profile, which checks its colour space, compares it with sRGB and builds the
 * converter. CMYK takes a path of its own, as its pixels change size. A null converter means
 * either that nothing needs converting or that it could not be done, and the caller cannot tell
 * which. Apart from this, srgb_icc_profile hands out a profile built once and kept.
 */
#include "media/colour.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace qb {

namespace {

struct ProfileCloser {
  void operator()(void* p) const {
    if (p) cmsCloseProfile(p);
  }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct CurveFree {
  void operator()(cmsToneCurve* c) const {
    if (c) cmsFreeToneCurve(c);
  }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};

// Parametric type 4 is (a x + b)^g from d upwards and c x below it, with the parameters in the
// order g, a, b, c, d. The two parts meet at x = 0.04045, where both give about 0.0031.
Curve srgb_curve() {
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
}

// D50 is the white of the profile connection space itself, so greys need no white adaptation on
// the way.
Profile srgb_grey_profile() {
  Curve curve = srgb_curve();
  return Profile(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
}

std::vector<std::uint8_t> build_srgb_profile() {
  // Curves as a table, not a formula: version 2 readers know only tables.
  std::array<cmsUInt16Number, 1024> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const double v = static_cast<double>(i) / (table.size() - 1);
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    // Linear light from 0 to 1 is spread over 0 to 65535; the last entry, i = 1023, has v = 1 and
    // gives 65535.
    table[i] = static_cast<cmsUInt16Number>(std::lround(linear * 65535.0));
  }
  Curve curve(cmsBuildTabulatedToneCurve16(nullptr, table.size(), table.data()));
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  Profile profile(cmsCreateRGBProfile(&kD65, &primaries, curves));
  if (!profile) return {};
  cmsSetProfileVersion(profile.get(), 2.1);
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "sRGB IEC61966-2.1");
  cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description);
  // Writing the tag stored a copy in the profile, so the description is still ours to free.
  cmsMLUfree(description);
  // Version 2 records the white of the medium itself, not the adapted one.
  const cmsCIEXYZ d65{0.9505, 1.0, 1.0891};
  cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, &d65);

  cmsUInt32Number size = 0;
  // A null buffer asks for the size alone; the second call fills that many bytes. An ICC header is
  // 128 bytes long, so this check also keeps the patches below, at bytes 24 to 35 and 84 to 99,
  // inside the buffer.
  if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size < 128) return {};
  std::vector<std::uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
  // The header records when it was made; a fixed date keeps every export of
  // the same layout byte for byte the same.
  constexpr std::uint8_t kDate[12] = {0x07, 0xea, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2026-01-01
  std::memcpy(bytes.data() + 24, kDate, sizeof kDate);
  std::memset(bytes.data() + 84, 0, 16);  // no profile id over the changed header
  return bytes;
}

// Any depth other than 16 is taken as 8 bits.
cmsUInt32Number pixel_format(ColorType color, std::uint8_t bit_depth) {
  const bool wide = bit_depth == 16;
  switch (color) {
    case ColorType::grey: return wide ? TYPE_GRAY_16 : TYPE_GRAY_8;
    case ColorType::grey_alpha: return wide ? TYPE_GRAYA_16 : TYPE_GRAYA_8;
    case ColorType::rgb: return wide ? TYPE_RGB_16 : TYPE_RGB_8;
    case ColorType::rgba: return wide ? TYPE_RGBA_16 : TYPE_RGBA_8;
  }
  return 0;
}

bool is_grey(ColorType color) { return color == ColorType::grey || color == ColorType::grey_alpha; }

// White maps to white under this intent, so a source with another white point brings no tint.
constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;
// Without the pixel cache a transform carries no changing state between calls, which is what lets
// threads share a converter.
constexpr cmsUInt32Number kFlags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;

// Many photos embed a profile that is sRGB under another name; converting
// them would only add rounding. Makers' sRGB profiles differ from each other
// by up to about one and a half 8-bit levels in the purest greens, so a
// profile whose colours all stay within two levels is taken as sRGB.
bool same_as_srgb(void* source, void* target, bool grey) {
  // Floats keep 8-bit rounding out of the comparison. RGB tries 9 x 9 x 9 = 729 colours, with 0
  // and 1 among the steps of each channel; grey tries 9 levels.
  const cmsUInt32Number format = grey ? TYPE_GRAY_FLT : TYPE_RGB_FLT;
  cmsHTRANSFORM probe = cmsCreateTransform(source, format, target, format, kIntent, kFlags);
  if (!probe) return false;
  constexpr int kSteps = 9;
  std::vector<float> in, out;
  for (int r = 0; r < kSteps; ++r)
    for (int g = 0; g < (grey ? 1 : kSteps); ++g)
      for (int b = 0; b < (grey ? 1 : kSteps); ++b) {
        in.push_back(static_cast<float>(r) / (kSteps - 1));
        if (grey) continue;
        in.push_back(static_cast<float>(g) / (kSteps - 1));
        in.push_back(static_cast<float>(b) / (kSteps - 1));
      }
  out.resize(in.size());
  cmsDoTransform(probe, in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / (grey ? 1 : 3)));
  cmsDeleteTransform(probe);
  // The negated test makes a NaN count as a difference. Channels are compared one by one, so a
  // shift of about 0.0078 in a single sample is enough to call for a conversion.
  for (std::size_t i = 0; i < in.size(); ++i)
    if (!(std::fabs(in[i] - out[i]) < 2.0f / 255)) return false;
  return true;
}

// Takes over the source profile and closes it on return together with the target; a finished
// transform needs neither.
std::unique_ptr<ColourConverter> converter_from_profile(Profile source, ColorType color, std::uint8_t bit_depth) {
  if (!source) return nullptr;
  const bool grey = is_grey(color);
  if (cmsGetColorSpace(source.get()) != (grey ? cmsSigGrayData : cmsSigRgbData)) return nullptr;
  // Grey gets a one-channel target with the sRGB curve, so the pixel layout stays the same.
  Profile target = grey ? srgb_grey_profile() : Profile(cmsCreate_sRGBProfile());
  if (!target || same_as_srgb(source.get(), target.get(), grey)) return nullptr;
  const cmsUInt32Number format = pixel_format(color, bit_depth);
  const bool alpha = color == ColorType::rgba || color == ColorType::grey_alpha;
  // Only 8-bit transforms get an exact shortcut; the 16-bit one goes through
  // a sampled grid that misplaces out-of-gamut colours near zero by tens of
  // levels, so 16-bit pixels take the full, slower calculation.
  const cmsUInt32Number flags =
      kFlags | (alpha ? cmsFLAGS_COPY_ALPHA : 0) | (bit_depth == 16 ? cmsFLAGS_NOOPTIMIZE : 0);
  cmsHTRANSFORM transform = cmsCreateTransform(source.get(), format, target.get(), format, kIntent, flags);
  if (!transform) return nullptr;
  // Input and output share one format, hence one size for both, and converting in place relies on
  // that. A 16-bit RGB pixel takes 3 x 2 = 6 bytes.
  const std::size_t bytes = channel_count(color) * (bit_depth / 8);
  return std::make_unique<ColourConverter>(transform, bytes, bytes);
}

struct Primaries {
  cmsCIExyYTRIPLE rgb;
  cmsCIExyY white;
};

// Returns false for a code outside the table and leaves `out` untouched. Codes 11 and 12 have the
// same red, green and blue and differ in their white.
bool coded_primaries(std::uint16_t code, Primaries& out) {
  auto set = [&](double rx, double ry, double gx, double gy, double bx, double by, double wx, double wy) {
    out = {{{rx, ry, 1}, {gx, gy, 1}, {bx, by, 1}}, {wx, wy, 1}};
    return true;
  };
  switch (code) {
    case 1:
    case 2: return set(0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290);
    case 4: return set(0.67, 0.33, 0.21, 0.71, 0.14, 0.08, 0.310, 0.316);
    case 5: return set(0.64, 0.33, 0.29, 0.60, 0.15, 0.06, 0.3127, 0.3290);
    case 6:
    case 7: return set(0.630, 0.340, 0.310, 0.595, 0.155, 0.070, 0.3127, 0.3290);
    case 8: return set(0.681, 0.319, 0.243, 0.692, 0.145, 0.049, 0.310, 0.316);
    case 9: return set(0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290);
    case 11: return set(0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351);
    case 12: return set(0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290);
    case 22: return set(0.630, 0.340, 0.295, 0.605, 0.155, 0.077, 0.3127, 0.3290);
    default: return false;
  }
}

// Gives the curve from coded value to linear light, or null for a code without a formula here,
// such as 16; converter_from_coded then converts nothing.
Curve coded_transfer(std::uint16_t code) {
  auto gamma = [](double g) {
    const cmsFloat64Number params[1] = {g};
    return Curve(cmsBuildParametricToneCurve(nullptr, 1, params));
  };
  switch (code) {
    case 2:
    case 13: return srgb_curve();
    case 1:
    case 6:
    case 14:
    case 15: {
      // The same formula as in srgb_curve, with a straight part of slope 1 / 4.5 that ends at
      // 0.081, where the output is 0.018.
      const cmsFloat64Number params[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
      return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
    }
    case 4: return gamma(2.2);
    case 5: return gamma(2.8);
    case 8: return gamma(1.0);
    default: return nullptr;
  }
}

}  // namespace

std::span<const std::uint8_t> srgb_icc_profile() {
  // Built on the first call and kept until the program ends, so the span stays valid; threads that
  // arrive meanwhile wait. A failed build is kept too, as an empty span.
  static const std::vector<std::uint8_t> bytes = build_srgb_profile();
  return bytes;
}

// The converter owns the transform from here on and deletes it in its destructor, which is why
// copying is ruled out.
ColourConverter::ColourConverter(void* transform, std::size_t in_bytes, std::size_t out_bytes)
    : transform_(transform), in_bytes_(in_bytes), out_bytes_(out_bytes) {}

ColourConverter::~ColourConverter() { cmsDeleteTransform(transform_); }

void ColourConverter::convert(const std::uint8_t* in, std::uint8_t* out, std::size_t count) const {
  // Transforms take 32-bit counts; rows of a photo never come near, but a
  // whole picture might.
  constexpr std::size_t kChunk = std::size_t{1} << 24;
  while (count > 0) {
    // A picture of 20,000,000 pixels takes two calls, of 16,777,216 and 3,222,784 pixels; a count
    // of zero makes none.
    const std::size_t n = std::min(count, kChunk);
    cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(n));
    in += n * in_bytes_;
    out += n * out_bytes_;
    count -= n;
  }
}

// Needs a converter whose pixels are as wide out as in, and an image of the colour type and depth
// it was made for; neither is checked here.
void ColourConverter::convert(Image& image) const {
  const std::size_t row = image.row_bytes();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* p = image.pixels.data() + y * row;
    convert(p, p, image.width);
  }
}

std::unique_ptr<ColourConverter> converter_from_icc(std::span<const std::uint8_t> icc, ColorType color,
                                                    std::uint8_t bit_depth) {
  if (icc.empty()) return nullptr;
  return converter_from_profile(
      Profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()))), color, bit_depth);
}

std::unique_ptr<ColourConverter> converter_from_coded(const CodedColour& coded, ColorType color,
                                                      std::uint8_t bit_depth) {
  const bool srgb_primaries = coded.primaries == 1 || coded.primaries == 2;
  const bool srgb_transfer = coded.transfer == 2 || coded.transfer == 13;
  // Both halves must match. The pair {1, 1} goes on, because its curve reads 0.5 as 0.26 linear
  // where sRGB has 0.21, about 12 levels apart once encoded.
  if (srgb_primaries && srgb_transfer) return nullptr;
  Primaries primaries;
  Curve curve = coded_transfer(coded.transfer);
  if (!coded_primaries(coded.primaries, primaries) || !curve) return nullptr;
  Profile profile;
  // A grey profile uses just the white and the curve, yet an unknown primaries code has already
  // ended the call above.
  if (is_grey(color)) {
    profile.reset(cmsCreateGrayProfile(&primaries.white, curve.get()));
  } else {
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    profile.reset(cmsCreateRGBProfile(&primaries.white, &primaries.rgb, curves));
  }
  return converter_from_profile(std::move(profile), color, bit_depth);
}

std::unique_ptr<ColourConverter> cmyk_converter(std::span<const std::uint8_t> icc, bool inverted) {
  if (icc.empty()) return nullptr;
  Profile source(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (!source || cmsGetColorSpace(source.get()) != cmsSigCmykData) return nullptr;
  Profile target(cmsCreate_sRGBProfile());
  // The _REV format flips the ink values as they are read, so inverted files need no separate
  // pass.
  cmsHTRANSFORM transform = cmsCreateTransform(source.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, target.get(),
                                               TYPE_RGB_8, kIntent, kFlags);
  if (!transform) return nullptr;
  // Four ink bytes become three RGB bytes, so the output needs a buffer of its own.
  return std::make_unique<ColourConverter>(transform, 4, 3);
}

}  // namespace qb
