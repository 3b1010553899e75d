#pragma once

// The generated photos both media benchmarks import, and the plain steps an
// import cannot do without.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

namespace bench {

namespace stdfs = std::filesystem;

inline void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "media bench: %s\n", what.c_str());
    std::exit(1);
  }
}

inline std::uint32_t mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352d;
  v ^= v >> 15;
  v *= 0x846ca68b;
  v ^= v >> 16;
  return v;
}

// A picture with what makes photographs expensive to entropy-decode: smooth
// colour fields, fine texture that varies across the frame, and sensor-like
// noise. `seed` makes every photo's bytes different.
inline void write_photo(const stdfs::path& path, int width, int height, std::uint32_t seed,
                        bool progressive = false) {
  std::vector<float> col(static_cast<std::size_t>(width) * 3), row(static_cast<std::size_t>(height) * 3);
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < 3; ++c)
      col[x * 3 + c] = 60.0f * std::sin(x / (500.0f + 90 * c) + seed) + 25.0f * std::sin(x / 37.0f + c);
  for (int y = 0; y < height; ++y)
    for (int c = 0; c < 3; ++c)
      row[y * 3 + c] = 50.0f * std::cos(y / (430.0f + 70 * c) + seed * 0.7f) + 20.0f * std::sin(y / 23.0f);

  std::FILE* out = std::fopen(path.c_str(), "wb");
  check(out != nullptr, "cannot write " + path.string());
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 92, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> line(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    // Texture strength drifts across the frame like detail in a scene.
    for (int x = 0; x < width; ++x) {
      const std::uint32_t h = mix(static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u ^ seed);
      const float detail = 0.5f + 0.5f * std::sin((x + y) / 900.0f + seed);
      const float grain = static_cast<float>(h & 31) - 15.5f;
      for (int c = 0; c < 3; ++c) {
        float v = 128.0f + col[x * 3 + c] + row[y * 3 + c] + grain * (0.6f + 1.4f * detail);
        line[x * 3 + c] = static_cast<JSAMPLE>(std::clamp(v, 0.0f, 255.0f));
      }
    }
    JSAMPROW r = line.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(out);
}

// The plain decoder call an import cannot do without: every pixel, once,
// into a whole picture or (the least it can cost) into one row.
inline void plain_decode(const stdfs::path& path, bool whole = true) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  check(in != nullptr, "cannot read " + path.string());
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, in);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  std::vector<JSAMPLE> pixels(static_cast<std::size_t>(cinfo.output_width) * (whole ? cinfo.output_height : 1) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    const std::size_t y = whole ? cinfo.output_scanline : 0;
    JSAMPROW r = pixels.data() + y * cinfo.output_width * 3;
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(in);
}

// A copy written and flushed to the device, as a media copy is.
inline void plain_copy(const stdfs::path& from, const stdfs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  check(in >= 0 && out >= 0, "cannot copy " + from.string());
  std::vector<char> buf(1 << 16);
  for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
    check(::write(out, buf.data(), static_cast<std::size_t>(n)) == n, "short write");
  check(::fdatasync(out) == 0, "fdatasync failed");
  ::close(in);
  ::close(out);
}

}  // namespace bench
