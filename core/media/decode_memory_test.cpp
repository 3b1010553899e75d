// What a decoder allocates for a file of a few hundred bytes that declares
// huge chunks, markers or tags. Allocations are counted by wrapping malloc
// for the decoding thread only, so this needs the C library's own allocator
// underneath: the sanitizer builds bring theirs and skip it (the fuzz targets
// run with an allocation limit there instead).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/codec.h"

#if !defined(__SANITIZE_ADDRESS__)
#define QB_COUNT_ALLOCATIONS 1
#endif

#if QB_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}

namespace {
thread_local bool t_counting = false;
thread_local std::size_t t_total = 0;
thread_local std::size_t t_largest = 0;

void count(std::size_t n) {
  if (!t_counting) return;
  t_total += n;
  if (n > t_largest) t_largest = n;
}
}  // namespace

extern "C" void* malloc(std::size_t n) {
  count(n);
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  count(n * size);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
  count(n);
  return __libc_realloc(p, n);
}
#endif

namespace qb {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put32be(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put32le(Bytes& b, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put16le(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xffffffff;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

void png_chunk(Bytes& b, std::string_view type, const Bytes& data) {
  put32be(b, static_cast<std::uint32_t>(data.size()));
  const std::size_t from = b.size();
  append(b, type);
  b.insert(b.end(), data.begin(), data.end());
  put32be(b, crc32(b.data() + from, b.size() - from));
}

// A 1 x 1 PNG's signature and header, then a chunk that declares `length`
// bytes and brings a few.
Bytes png_declaring(std::string_view type, std::uint32_t length) {
  Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32be(ihdr, 1);
  put32be(ihdr, 1);
  for (std::uint8_t v : {8, 2, 0, 0, 0}) ihdr.push_back(v);
  png_chunk(b, "IHDR", ihdr);
  put32be(b, length);
  append(b, type);
  append(b, "Comment\0just a few bytes");
  return b;
}

// A little-endian TIFF whose one directory declares `count` strip offsets
// and byte counts of 8 bytes each, far past the end of the file.
Bytes tiff_declaring(std::uint32_t count) {
  Bytes b;
  append(b, "II");
  put16le(b, 42);
  put32le(b, 8);
  const std::uint16_t entries = 7;
  put16le(b, entries);
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t n, std::uint32_t value) {
    put16le(b, tag);
    put16le(b, type);
    put32le(b, n);
    put32le(b, value);
  };
  entry(256, 4, 1, 4000);    // width
  entry(257, 4, 1, 4000);    // height
  entry(258, 3, 1, 8);       // bits per sample
  entry(262, 3, 1, 1);       // grey
  entry(273, 4, count, 64);  // strip offsets
  entry(278, 4, 1, 1);       // rows per strip
  entry(279, 4, count, 64);  // strip byte counts
  put32le(b, 0);
  return b;
}

// A JPEG start and APP1 (EXIF) and comment markers that each declare their
// longest length, the file ending inside the last.
Bytes jpeg_declaring() {
  Bytes b{0xff, 0xd8, 0xff, 0xe1, 0xff, 0xff};
  append(b, "Exif\0\0II*\0");
  return b;
}

// A WebP container whose first chunk declares nearly 4 GiB.
Bytes webp_declaring() {
  Bytes b;
  append(b, "RIFF");
  put32le(b, 0xfffffff0);
  append(b, "WEBPVP8X");
  put32le(b, 10);
  for (std::uint8_t v : {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0}) b.push_back(v);  // EXIF flag, 1 x 1
  append(b, "EXIF");
  put32le(b, 0xffffff00);
  append(b, "Exif\0\0");
  return b;
}

struct Measured {
  bool decoded;
  std::size_t total = 0;
  std::size_t largest = 0;
};

Measured measure(DecodeResult<Decoded> (*decoder)(std::FILE*, const DecodeRequest&), const Bytes& bytes) {
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
  if (!file) return {false};
#if QB_COUNT_ALLOCATIONS
  t_total = t_largest = 0;
  t_counting = true;
#endif
  const bool decoded = decoder(file, DecodeRequest{}).has_value();
#if QB_COUNT_ALLOCATIONS
  t_counting = false;
  Measured m{decoded, t_total, t_largest};
#else
  Measured m{decoded};
#endif
  std::fclose(file);
  return m;
}

// A few hundred bytes make a decoder hold no more than a few MiB beyond the
// pixels they declare (here one pixel, or nothing the header lets through),
// however much their chunks, markers or tags claim.
TEST(DecodeMemory, SmallFilesDeclaringHugeChunksAllocateLittle) {
#if !QB_COUNT_ALLOCATIONS
  GTEST_SKIP() << "allocations are counted only over the C library's allocator";
#endif
  constexpr std::uint32_t k19GB = 1'900'000'000;
  struct Case {
    std::string name;
    DecodeResult<Decoded> (*decoder)(std::FILE*, const DecodeRequest&);
    Bytes bytes;
  };
  std::vector<Case> cases;
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "quIt", "IDAT", "PLTE"})
    cases.push_back({std::string("PNG ") + type, decode_png, png_declaring(type, k19GB)});
  for (const char* type : {"tEXt", "eXIf", "iCCP"})
    cases.push_back({std::string("PNG 7 MB ") + type, decode_png, png_declaring(type, 7'000'000)});
  cases.push_back({"TIFF strips", decode_tiff, tiff_declaring(200'000'000)});
  cases.push_back({"JPEG markers", decode_jpeg, jpeg_declaring()});
  cases.push_back({"WebP chunks", decode_webp, webp_declaring()});
  // A grid image whose ispe says 48 x 64 while its own data (read as libheif
  // reads it, past the end of its idat) gives a canvas of 12,288 x 16,384.
  std::ifstream grid(std::string(QB_SOURCE_DIR) + "/testdata/fuzz/decode_heif/grid-canvas-read-past-its-idat.heic",
                     std::ios::binary);
  cases.push_back({"HEIF grid canvas", decode_heif,
                   Bytes((std::istreambuf_iterator<char>(grid)), std::istreambuf_iterator<char>())});
  constexpr std::size_t kFewMiB = std::size_t{4} << 20;
  for (const Case& c : cases) {
    const Measured m = measure(c.decoder, c.bytes);
    EXPECT_FALSE(m.decoded) << c.name;
    EXPECT_LE(m.largest, kFewMiB) << c.name << ": " << c.bytes.size() << " bytes";
    EXPECT_LE(m.total, 2 * kFewMiB) << c.name << ": " << c.bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace qb
