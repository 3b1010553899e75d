#include "media/colour.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qb {
namespace {

std::vector<std::uint8_t> read_profile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kAdobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
const std::string kProPhoto = "/usr/share/color/icc/colord/ProPhotoRGB.icc";
const std::string kCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// Encodes 8-bit sRGB pixels into the given profile's space at 16 bits, as
// an editor saving a tagged photo would; the library here is only the
// reference.
std::vector<std::uint16_t> encode_as(const std::vector<std::uint8_t>& icc, const std::vector<std::uint8_t>& rgb) {
  cmsHPROFILE from = cmsCreate_sRGBProfile();
  cmsHPROFILE to = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  std::vector<std::uint16_t> out(rgb.size());
  cmsDoTransform(t, rgb.data(), out.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
  cmsDeleteTransform(t);
  cmsCloseProfile(from);
  cmsCloseProfile(to);
  return out;
}

TEST(Colour, SrgbProfileIsAVersion2DisplayProfileWithStableBytes) {
  const auto bytes = srgb_icc_profile();
  ASSERT_GT(bytes.size(), 128u);
  EXPECT_EQ(bytes.data(), srgb_icc_profile().data());
  // Size in the header, "acsp" signature, and the fixed creation date.
  const std::uint32_t declared = std::uint32_t{bytes[0]} << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  EXPECT_EQ(declared, bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 36), 4), "acsp");
  const std::array<std::uint8_t, 6> date = {0x07, 0xea, 0, 1, 0, 1};
  EXPECT_TRUE(std::equal(date.begin(), date.end(), bytes.begin() + 24));

  cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(cmsGetEncodedICCversion(p) >> 24, 2u);
  EXPECT_EQ(cmsGetDeviceClass(p), cmsSigDisplayClass);
  EXPECT_EQ(cmsGetColorSpace(p), cmsSigRgbData);
  char name[64] = {};
  cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", name, sizeof name);
  EXPECT_STREQ(name, "sRGB IEC61966-2.1");
  cmsCloseProfile(p);
  // Photos tagged with it are taken as they are.
  EXPECT_EQ(converter_from_icc(bytes, ColorType::rgb, 8), nullptr);
}

// Profiles that say "sRGB", or say nothing usable, leave pixels alone; the
// others convert, and only for pixels of their own colour space.
TEST(Colour, ConvertsOnlyWhatAProfileChanges) {
  const auto adobe = read_profile(kAdobe);
  const auto cmyk = read_profile(kCmyk);
  ASSERT_FALSE(adobe.empty());
  ASSERT_FALSE(cmyk.empty());
  const std::vector<std::uint8_t> junk(200, 0x5a);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> icc;
    ColorType color;
    bool converts;
  };
  const Case cases[] = {
      {"no profile", {}, ColorType::rgb, false},
      {"not a profile", junk, ColorType::rgb, false},
      {"another maker's sRGB", read_profile("/usr/share/color/icc/colord/sRGB.icc"), ColorType::rgb, false},
      {"Adobe RGB on RGB", adobe, ColorType::rgb, true},
      {"Adobe RGB on RGBA", adobe, ColorType::rgba, true},
      {"Adobe RGB on grey", adobe, ColorType::grey, false},
      {"CMYK profile on RGB", cmyk, ColorType::rgb, false},
  };
  for (const Case& c : cases) EXPECT_EQ(converter_from_icc(c.icc, c.color, 8) != nullptr, c.converts) << c.what;
  EXPECT_EQ(cmyk_converter(adobe, false), nullptr);
  EXPECT_NE(cmyk_converter(cmyk, false), nullptr);
}

// Saturated and neutral patches stored in a wide space come back as the
// sRGB values they started from, within rounding. Eight bits of a wide space
// are coarse in the darks (a level of ProPhoto there is several of sRGB), so
// the 8-bit check uses Adobe RGB only.
TEST(Colour, WideGamutPixelsComeBackAsTheirSrgbColours) {
  const std::vector<std::uint8_t> srgb = {230, 20, 20, 20, 200, 30, 30, 40, 220, 240, 220, 20,
                                          128, 128, 128, 10, 10, 10, 250, 250, 250, 90, 160, 200};
  for (const std::string& path : {kAdobe, kProPhoto}) {
    const auto icc = read_profile(path);
    const auto stored = encode_as(icc, srgb);
    auto wide = converter_from_icc(icc, ColorType::rgba, 16);
    ASSERT_NE(wide, nullptr) << path;
    std::vector<std::uint16_t> rgba;
    for (std::size_t i = 0; i < stored.size(); i += 3)
      for (std::size_t c = 0; c < 4; ++c) rgba.push_back(c == 3 ? 4321 : stored[i + c]);
    wide->convert(reinterpret_cast<std::uint8_t*>(rgba.data()), reinterpret_cast<std::uint8_t*>(rgba.data()),
                  rgba.size() / 4);
    for (std::size_t i = 0; i < srgb.size(); ++i)
      EXPECT_NEAR(rgba[i / 3 * 4 + i % 3] / 257.0, srgb[i], 1) << path << " 16-bit sample " << i;
    for (std::size_t i = 3; i < rgba.size(); i += 4) EXPECT_EQ(rgba[i], 4321) << "alpha is kept";
    if (path != kAdobe) continue;

    std::vector<std::uint8_t> eight_bit;
    for (std::uint16_t v : stored) eight_bit.push_back(static_cast<std::uint8_t>((v + 128) / 257));
    ASSERT_NE(eight_bit, srgb);
    auto eight = converter_from_icc(icc, ColorType::rgb, 8);
    ASSERT_NE(eight, nullptr);
    eight->convert(eight_bit.data(), eight_bit.data(), eight_bit.size() / 3);
    for (std::size_t i = 0; i < srgb.size(); ++i) EXPECT_NEAR(eight_bit[i], srgb[i], 3) << "8-bit sample " << i;
  }
}

TEST(Colour, CodedColoursConvertUnlessTheyAreSrgb) {
  EXPECT_EQ(converter_from_coded({1, 13}, ColorType::rgb, 8), nullptr);
  EXPECT_EQ(converter_from_coded({2, 2}, ColorType::rgb, 8), nullptr);
  EXPECT_EQ(converter_from_coded({12, 16}, ColorType::rgb, 8), nullptr) << "no conversion for unknown transfer";
  // Display P3's pure red lies outside sRGB; its mid grey is sRGB's.
  auto p3 = converter_from_coded({12, 13}, ColorType::rgb, 8);
  ASSERT_NE(p3, nullptr);
  std::vector<std::uint8_t> px = {255, 0, 0, 128, 128, 128, 200, 100, 50};
  p3->convert(px.data(), px.data(), 3);
  EXPECT_EQ(px[0], 255);
  EXPECT_LE(px[1], 5);
  EXPECT_NEAR(px[3], 128, 1);
  EXPECT_NEAR(px[4], 128, 1);
  EXPECT_GT(px[6], 200) << "a P3 orange is more saturated in sRGB numbers";
}

}  // namespace
}  // namespace qb
