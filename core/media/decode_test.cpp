#include "media/decode.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "media/codec.h"
#include "media/test_samples.h"
#include "storage/fs.h"

#include <cstdio>
#include <jpeglib.h>

namespace qb {
namespace {

using test::sample;

// Sample `c` of pixel (x, y), scaled to 8 bits whatever the depth.
int at(const Image& im, std::uint32_t x, std::uint32_t y, std::size_t c) {
  const std::size_t i = (std::size_t{y} * im.width + x) * im.channels() + c;
  if (im.bit_depth == 8) return im.pixels[i];
  std::uint16_t v;
  std::memcpy(&v, im.pixels.data() + i * 2, 2);
  return (v + 128) / 257;
}

void expect_near_rgb(const Image& im, std::uint32_t x, std::uint32_t y, std::array<int, 3> rgb,
                     const std::string& what) {
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(at(im, x, y, c), rgb[c], 12) << what << " channel " << c;
}

// Every orientation sample shows the same upright picture once decoded,
// whatever its format and however its pixels are stored.
TEST(Decode, AppliesEveryOrientationInEveryFormat) {
  for (const char* ext : {"jpg", "png", "webp", "tiff", "heic", "turned"}) {
    for (int o = 1; o <= 8; ++o) {
      std::string name = "orient-" + std::to_string(o) + "." + ext;
      // HEIF's own rotation, alone and beside the camera's EXIF orientation
      // that says the same: turned once, not twice. A file of several
      // images shows its primary one.
      if (ext == std::string("turned")) {
        if (o > 3) break;
        name = o == 1 ? "rotated.avif" : o == 2 ? "rotated-exif.heic" : "several.heic";
      }
      auto im = decode(sample(name));
      ASSERT_TRUE(im) << name << ": " << im.error();
      ASSERT_EQ(im->width, 64u) << name;
      ASSERT_EQ(im->height, 48u) << name;
      ASSERT_EQ(im->color, ColorType::rgb) << name;
      expect_near_rgb(*im, 8, 6, {255, 0, 0}, name + " top left");
      expect_near_rgb(*im, 56, 6, {0, 255, 0}, name + " top right");
      expect_near_rgb(*im, 8, 42, {0, 0, 255}, name + " bottom left");
      expect_near_rgb(*im, 56, 42, {255, 255, 255}, name + " bottom right");
    }
  }
}

// The ramps run from blue (left) to red (right), or black to white for grey;
// alpha runs from transparent to opaque. The middle column checks the
// sample order and byte order of deep images, the edges the colour model.
TEST(Decode, KeepsTheFilesOwnColourTypeAndDepth) {
  struct Case {
    const char* name;
    ColorType color;
    int depth;
  };
  const Case cases[] = {
      {"rgb.png", ColorType::rgb, 8},           {"rgba.png", ColorType::rgba, 8},
      {"grey.png", ColorType::grey, 8},         {"grey-alpha.png", ColorType::grey_alpha, 8},
      {"rgb16.png", ColorType::rgb, 16},        {"grey-alpha16.png", ColorType::grey_alpha, 16},
      {"palette.png", ColorType::rgb, 8},       {"rgb.jpg", ColorType::rgb, 8},
      {"grey.jpg", ColorType::grey, 8},         {"cmyk.jpg", ColorType::rgb, 8},
      {"rgb.webp", ColorType::rgb, 8},          {"rgba.webp", ColorType::rgba, 8},
      {"rgb16.tiff", ColorType::rgb, 16},       {"rgba.tiff", ColorType::rgba, 8},
      {"grey.tiff", ColorType::grey, 8},        {"float.tiff", ColorType::rgb, 16},
      {"tiled.tiff", ColorType::rgb, 8},        {"palette.tiff", ColorType::rgb, 8},
      {"deep.avif", ColorType::rgb, 16},
  };
  auto reference = decode(sample("rgb.png"));
  auto grey_reference = decode(sample("grey.png"));
  ASSERT_TRUE(reference && grey_reference);
  for (const Case& c : cases) {
    auto im = decode(sample(c.name));
    ASSERT_TRUE(im) << c.name << ": " << im.error();
    EXPECT_EQ(im->width, 40u) << c.name;
    EXPECT_EQ(im->height, 30u) << c.name;
    EXPECT_EQ(im->color, c.color) << c.name;
    EXPECT_EQ(im->bit_depth, c.depth) << c.name;
    ASSERT_EQ(im->pixels.size(), im->row_bytes() * im->height) << c.name;
    const bool grey = c.color == ColorType::grey || c.color == ColorType::grey_alpha;
    const bool alpha = c.color == ColorType::rgba || c.color == ColorType::grey_alpha;
    const Image& ref = grey ? *grey_reference : *reference;
    for (std::uint32_t x : {1u, 20u, 38u}) {
      // Fully transparent pixels may lose their colour in lossless WebP.
      if (alpha && x == 1) continue;
      for (std::size_t ch = 0; ch < (grey ? 1u : 3u); ++ch)
        EXPECT_NEAR(at(*im, x, 15, ch), at(ref, x, 15, ch), c.color == ColorType::rgb && c.depth == 8 ? 20 : 3)
            << c.name << " x " << x << " channel " << ch;
    }
    if (alpha) {
      EXPECT_LT(at(*im, 1, 15, im->channels() - 1), 20) << c.name;
      EXPECT_GT(at(*im, 38, 15, im->channels() - 1), 235) << c.name;
    }
  }
}

TEST(Decode, RefusesWhatItCannotReadWithTheDecodersWords) {
  const std::string dir = test::samples().string() + "/";
  struct Case {
    const char* name;
    std::string message;
  };
  const Case cases[] = {
      {"truncated.jpg", "Cannot decode image: Premature end of JPEG file"},
      {"truncated.png", "Cannot decode image: unexpected end of file"},
      {"truncated.webp", "Cannot decode image: not enough data, the file is truncated"},
      {"truncated.tiff", "Cannot decode image: Read error at scanline 39; got 6600 bytes, expected 7800"},
      {"coded-bomb.heic",
       "Cannot decode image: a coded picture of 30000 x 20000 pixels needs more than the decoder memory limit of "
       "512 MiB"},
      {"coded-bomb-in-idat.heic",
       "Cannot decode image: a coded picture of 30000 x 20000 pixels needs more than the decoder memory limit of "
       "512 MiB"},
      {"truncated.heic", "Unsupported image " + dir + "truncated.heic: Invalid input: Unexpected end of file: Extent in "
                         "iloc box references data outside of file bounds (points to file position 521)"},
      {"bomb.png",
       "Cannot decode image: an image of 100000 x 100000 pixels needs more than the decoder memory limit of 512 MiB"},
      {"tile-bomb.tiff",
       "Cannot decode image: the image's pixels and the tile or strip read at a time need more than the decoder "
       "memory limit of 512 MiB"},
      {"picture.gif", "Unsupported image " + dir + "picture.gif: GIF images cannot be imported"},
      {"picture.bmp", "Unsupported image " + dir + "picture.bmp: BMP images cannot be imported"},
      {"not-a-picture.jpg", "Unsupported image " + dir + "not-a-picture.jpg: Not a JPEG file: starts with 0x74 0x68"},
      {"no-signature.dat", "Unsupported image " + dir + "no-signature.dat: unknown image format"},
      {"missing.png", "Cannot read image " + dir + "missing.png: No such file or directory"},
  };
  for (const Case& c : cases) {
    auto im = decode(sample(c.name));
    ASSERT_FALSE(im) << c.name;
    EXPECT_EQ(im.error(), c.message);
  }
}

// Each scan of a progressive file is another pass over the whole picture, so
// a file with hundreds of them would hold a worker for seconds per decode:
// past the limit (several times what encoders write) the decode stops, and a
// file with as many scans as allowed gives the same pixels as its baseline
// twin.
constexpr char kTooManyScans[] =
    "Cannot decode image: the JPEG has more than 64 scans, the most a photo may have";

TEST(Decode, RefusesAJpegWithMoreScansThanTheLimit) {
  auto grey = decode(sample("scans-grey-64.jpg"));
  ASSERT_TRUE(grey) << grey.error();
  auto grey_baseline = decode(sample("scans-grey-baseline.jpg"));
  ASSERT_TRUE(grey_baseline) << grey_baseline.error();
  EXPECT_EQ(grey->pixels, grey_baseline->pixels);
  // 190 scans: taken before the limit came down to what encoders write.
  auto more = decode(sample("scans-grey.jpg"));
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), kTooManyScans);

  ASSERT_TRUE(decode(sample("scans-rgb-baseline.jpg")));
  auto rgb = decode(sample("scans-rgb.jpg"));
  ASSERT_FALSE(rgb);
  EXPECT_EQ(rgb.error(), kTooManyScans);
  auto reduced = decode_reduced(sample("scans-rgb.jpg"), 4);
  ASSERT_FALSE(reduced);
  EXPECT_EQ(reduced.error(), kTooManyScans);
}

// Files that libtiff's general reader takes (palettes, bilevel, CMYK) stop at
// the first strip that cannot be read, as the others do, instead of being
// decoded with whatever was left in the buffer.
TEST(Decode, TruncatedBilevelTiffIsRefused) {
  ASSERT_TRUE(decode(sample("bilevel.tiff")));
  auto cut = decode(sample("truncated-bilevel.tiff"));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Cannot decode image: ")) << cut.error();
}

// A reduced decode reads every coefficient of the full picture all the same,
// so a few bytes declaring gigapixels are refused by both decodes alike
// instead of keeping a preview busy for minutes.
TEST(Decode, ReducedDecodeRefusesWhatTheFullDecodeRefuses) {
  std::ifstream in(sample("rgb.jpg"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t sof = bytes.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  // Height and width follow the length and the sample precision.
  for (std::size_t at : {sof + 5, sof + 7}) bytes[at] = '\xea', bytes[at + 1] = '\x60';  // 60000
  const auto path = std::filesystem::path(testing::TempDir()) / "huge.jpg";
  std::ofstream(path, std::ios::binary) << bytes;
  const std::string message =
      "Cannot decode image: an image of 60000 x 60000 pixels needs more than the decoder memory limit of 512 MiB";
  EXPECT_EQ(decode(path).error(), message);
  EXPECT_EQ(decode_reduced(path, 512).error(), message);
}

// Every decoder reads through the file-system seam, so a failing disk is a
// message from each of them, however far into the file it fails.
std::size_t g_readable = 0;

TEST(Decode, ReadFailuresReachEveryDecoderThroughTheSeam) {
  const std::string dir = test::samples().string() + "/";
  struct Restore {
    ~Restore() { fs::ops() = fs::system_ops(); }
  } restore;
  fs::ops().read = [](int fd, void* buf, std::size_t size) -> ssize_t {
    if (g_readable == 0) return -EIO;
    const std::size_t n = std::min(size, g_readable);
    g_readable -= n;
    return fs::system_ops().read(fd, buf, n);
  };
  g_readable = 0;
  EXPECT_EQ(decode(sample("rgb.png")).error(), "Cannot read image " + dir + "rgb.png: Input/output error");
  for (const char* name : {"rgb.jpg", "rgb.png", "rgb.webp", "rgb16.tiff", "rgba.tiff"}) {
    for (std::size_t readable : {16, 100, 400}) {
      g_readable = readable;
      auto image = decode(sample(name));
      ASSERT_FALSE(image) << name << " " << readable;
      EXPECT_FALSE(image.error().empty());
    }
  }
}

// Decoder errors unwind per call: many failing and succeeding decodes at once
// each get their own message and nothing ends the process.
TEST(Decode, ConcurrentDecodesKeepTheirOwnResults) {
  const char* names[] = {"truncated.jpg", "truncated.png", "truncated.webp", "truncated.tiff", "orient-7.jpg",
                         "orient-7.png",  "orient-7.webp", "orient-7.tiff"};
  std::vector<std::string> first;
  for (const char* n : names) {
    auto r = decode(sample(n));
    first.push_back(r ? std::to_string(r->width) + "x" + std::to_string(r->height) : r.error());
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const std::size_t i = static_cast<std::size_t>(t + round) % std::size(names);
        auto r = decode(sample(names[i]));
        const std::string got = r ? std::to_string(r->width) + "x" + std::to_string(r->height) : r.error();
        if (got != first[i]) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

// Print workflows also write YCCK, which the decoder turns into CMYK first.
// Left half red, right half a dark grey, given as Adobe's inverted ink.
TEST(Decode, YcckJpegBecomesRgb) {
  const auto path = std::filesystem::path(testing::TempDir()) / "ycck.jpg";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = 32;
  cinfo.image_height = 16;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCCK);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(32 * 4);
  for (int x = 0; x < 32; ++x) {
    const std::array<JSAMPLE, 4> ink = x < 16 ? std::array<JSAMPLE, 4>{255, 0, 0, 255}
                                             : std::array<JSAMPLE, 4>{255, 255, 255, 64};
    std::copy(ink.begin(), ink.end(), row.begin() + x * 4);
  }
  for (int y = 0; y < 16; ++y) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(out);

  auto im = decode(path);
  ASSERT_TRUE(im) << im.error();
  EXPECT_EQ(im->color, ColorType::rgb);
  expect_near_rgb(*im, 4, 8, {255, 0, 0}, "red half");
  expect_near_rgb(*im, 28, 8, {64, 64, 64}, "grey half");
}

TEST(Decode, RecognisesTheFormatByContentNotByName) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "decode-by-content";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(sample("orient-6.jpg"), dir / "really-a-jpeg.png",
                             std::filesystem::copy_options::overwrite_existing);
  auto im = decode(dir / "really-a-jpeg.png");
  ASSERT_TRUE(im) << im.error();
  EXPECT_EQ(im->width, 64u);
  EXPECT_EQ(im->height, 48u);
}

// The reduced decode stops at the smallest DCT scale that keeps 512 pixels on
// the longer side and still reports the full upright size.
TEST(Decode, ReducedDecodeScalesJpegAndReportsTheFullSize) {
  struct Case {
    const char* name;
    std::uint32_t image_w, image_h, full_w, full_h;
  };
  const Case cases[] = {
      {"size-4000x3000.jpg", 1000, 750, 4000, 3000},
      {"size-4000x3000-orient-6.jpg", 750, 1000, 3000, 4000},
      {"size-300x200.png", 300, 200, 300, 200},
      {"orient-6.jpg", 64, 48, 64, 48},
  };
  for (const Case& c : cases) {
    auto r = decode_reduced(sample(c.name), 512);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->image.width, c.image_w) << c.name;
    EXPECT_EQ(r->image.height, c.image_h) << c.name;
    EXPECT_EQ(r->width, c.full_w) << c.name;
    EXPECT_EQ(r->height, c.full_h) << c.name;
  }
}

// Rows handed over one at a time are the rows decode keeps; files that need
// the whole picture at once or turned are declined before any pixel.
TEST(Decode, StreamedJpegRowsAreTheDecodedRows) {
  struct Collect final : JpegRowSink {
    std::vector<std::uint8_t> pixels;
    std::size_t row_bytes = 0;
    std::vector<std::uint8_t> row_buffer;
    bool accept(std::uint32_t width, std::uint32_t height, ColorType color) override {
      row_bytes = std::size_t{width} * channel_count(color);
      row_buffer.resize(row_bytes);
      pixels.reserve(row_bytes * height);
      return true;
    }
    std::uint8_t* row(std::uint32_t) override { return row_buffer.data(); }
    bool ready(std::uint32_t) override {
      pixels.insert(pixels.end(), row_buffer.begin(), row_buffer.end());
      return true;
    }
  };
  struct Case {
    const char* name;
    JpegStreamEnd end;
  };
  const Case cases[] = {{"rgb.jpg", JpegStreamEnd::done},          {"grey.jpg", JpegStreamEnd::done},
                        {"orient-1.jpg", JpegStreamEnd::done},     {"orient-6.jpg", JpegStreamEnd::declined},
                        {"cmyk.jpg", JpegStreamEnd::declined},     {"truncated.jpg", JpegStreamEnd::failed},
                        {"tagged-adobe.jpg", JpegStreamEnd::done}};
  for (const Case& c : cases) {
    std::FILE* file = std::fopen(sample(c.name).c_str(), "rb");
    ASSERT_NE(file, nullptr) << c.name;
    Collect rows;
    EXPECT_EQ(stream_jpeg(file, rows), c.end) << c.name;
    std::fclose(file);
    if (c.end != JpegStreamEnd::done) {
      EXPECT_TRUE(c.end == JpegStreamEnd::failed || rows.pixels.empty()) << c.name;
      continue;
    }
    auto whole = decode(sample(c.name));
    ASSERT_TRUE(whole) << c.name;
    EXPECT_TRUE(rows.pixels == whole->pixels) << c.name;
  }
}

// Photos saved in another colour space with their profile embedded come back
// as the sRGB colours they were made from, in every format that carries a
// profile, within the rounding of 8 bits of a wide space; CMYK ones as
// ImageMagick turns them through the same profile with the same intent
// (their saturated patches lie outside the inks' gamut, so the original is
// not the reference there).
TEST(Decode, EmbeddedProfilesGiveTheSrgbColours) {
  struct Case {
    const char* name;
    bool against_original;
    int tolerance;
  };
  const Case cases[] = {
      {"tagged-adobe.jpg", true, 4},     {"tagged-adobe.png", true, 4},       {"tagged-prophoto16.png", true, 2},
      {"tagged-adobe.webp", true, 4},    {"tagged-prophoto.tiff", true, 6},   {"tagged-cmyk.jpg", false, 6},
      {"tagged-cmyk.tiff", false, 6},    {"tagged-adobe.heic", true, 5},      {"p3.avif", true, 8},
  };
  auto original = decode(sample("patches.png"));
  ASSERT_TRUE(original) << original.error();
  for (const Case& c : cases) {
    auto im = decode(sample(c.name));
    ASSERT_TRUE(im) << c.name << ": " << im.error();
    ASSERT_EQ(im->width, original->width) << c.name;
    auto reference = c.against_original ? original : decode(sample(std::string(c.name) + ".srgb.png"));
    ASSERT_TRUE(reference) << c.name;
    for (std::uint32_t patch = 0; patch < 8; ++patch)
      for (std::size_t ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(at(*im, patch * 8 + 4, 4, ch), at(*reference, patch * 8 + 4, 4, ch), c.tolerance)
            << c.name << " patch " << patch << " channel " << ch;
  }
}

}  // namespace
}  // namespace qb
