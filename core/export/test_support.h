#pragma once

// Helpers for the export tests: project folders with real photo files, and
// an independent PNG reader (libpng) for what the exporter wrote.

#include <gtest/gtest.h>
#include <png.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "document/project.h"
#include "export/export.h"
#include "storage/test_support.h"

namespace qb::testing {

// Writes a PNG photo with libpng: `color` is a PNG colour type, samples are
// 8-bit, or 16-bit big-endian when bit_depth is 16.
inline void write_png(const stdfs::path& path, std::uint32_t w, std::uint32_t h, int color, int bit_depth,
                      const std::vector<std::uint8_t>& samples) {
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    FAIL() << "libpng could not write " << path;
  }
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep d, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(d), n);
      },
      nullptr);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, w, h, bit_depth, color, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = samples.size() / h;
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, samples.data() + y * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  write_file(path, bytes);
}

// Writes a JPEG photo with libjpeg's defaults (2 × 2 chroma subsampling):
// `channels` 3 for RGB or 1 for grey; an orientation other than 1 is
// recorded in an EXIF block.
inline void write_jpeg(const stdfs::path& path, std::uint32_t w, std::uint32_t h, int channels,
                       const std::vector<std::uint8_t>& samples, bool progressive, int orientation) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &data, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = channels;
  cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (orientation != 1) {
    const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                 0, 0, 0, 1, 0, static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + std::size_t{y} * w * channels);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  write_file(path, std::string(reinterpret_cast<const char*>(data), size));
  std::free(data);
}

struct PngFile {
  std::uint32_t width = 0, height = 0;
  int color = -1, bit_depth = 0, interlace = -1;
  png_uint_32 ppm_x = 0, ppm_y = 0;
  int ppm_unit = -1;
  std::vector<std::uint8_t> rgb;  // as stored: 3 bytes per pixel for colour type 2

  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return rgb.data() + (std::size_t{y} * width + x) * 3;
  }
};

// Reads a PNG with libpng's own read path, checksums included.
inline PngFile read_png(const stdfs::path& path) {
  struct Cursor {
    std::string bytes;
    std::size_t pos = 0;
  } in{read_file(path), 0};
  PngFile out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    ADD_FAILURE() << "libpng could not read " << path;
    return PngFile{};
  }
  png_set_read_fn(png, &in, [](png_structp p, png_bytep d, png_size_t n) {
    auto* c = static_cast<Cursor*>(png_get_io_ptr(p));
    if (c->pos + n > c->bytes.size()) png_error(p, "truncated");
    std::memcpy(d, c->bytes.data() + c->pos, n);
    c->pos += n;
  });
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.color = png_get_color_type(png, info);
  out.bit_depth = png_get_bit_depth(png, info);
  out.interlace = png_get_interlace_type(png, info);
  png_get_pHYs(png, info, &out.ppm_x, &out.ppm_y, &out.ppm_unit);
  const std::size_t stride = png_get_rowbytes(png, info);
  out.rgb.resize(stride * out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) png_read_row(png, out.rgb.data() + y * stride, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

// A saved project folder with a Media folder; photos are added as real files.
class ProjectFolder {
 public:
  ProjectFolder() {
    stdfs::create_directory(dir_.path() / "Media");
    write_file(project_file(), "{}");
    Layout layout;
    layout.id = "L1";
    layout.name = "Layout 1";
    layout.width_cm = 2.54;
    layout.height_cm = 2.54;
    layout.border_mm = 0;
    layout.border_color = "#ffffff";
    project_.layouts.push_back(layout);
  }

  stdfs::path dir() const { return dir_.path(); }
  stdfs::path project_file() const { return dir_.path() / "p.quiltbox"; }
  Project& project() { return project_; }
  Layout& layout() { return project_.layouts.front(); }

  // Writes Media/<id>.png and records it as an asset of the given size.
  void add_png(const std::string& id, std::uint32_t w, std::uint32_t h, int color,
               const std::vector<std::uint8_t>& samples, int bit_depth = 8) {
    write_png(dir_.path() / "Media" / (id + ".png"), w, h, color, bit_depth, samples);
    project_.assets.push_back(Asset{id, id + ".png", "Media/" + id + ".png", w, h});
  }

  // Writes Media/<id>.jpg and records it with its upright size.
  void add_jpeg(const std::string& id, std::uint32_t w, std::uint32_t h, int channels,
                const std::vector<std::uint8_t>& samples, bool progressive = false, int orientation = 1) {
    write_jpeg(dir_.path() / "Media" / (id + ".jpg"), w, h, channels, samples, progressive, orientation);
    const bool turned = orientation >= 5;
    project_.assets.push_back(Asset{id, id + ".jpg", "Media/" + id + ".jpg", turned ? h : w, turned ? w : h});
  }

  Slot& add_slot(std::optional<std::string> asset, double x, double y, double w, double h) {
    Slot s;
    s.id = "S" + std::to_string(layout().slots.size());
    s.asset_id = std::move(asset);
    s.x = x, s.y = y, s.w = w, s.h = h;
    layout().slots.push_back(s);
    return layout().slots.back();
  }

  // Exports the layout to `name` in the folder and records the progress.
  Result<void> export_to(const std::string& name, std::uint16_t dpi, unsigned threads = 0,
                         bool stream_photos = true) {
    progress.clear();
    return export_with_progress(
        project_file().string(), project_, "L1", (dir_.path() / name).string(), dpi,
        [this](const ExportProgress& p) -> Result<void> {
          progress.push_back(p);
          return {};
        },
        ExportOptions{threads, stream_photos});
  }

  std::vector<ExportProgress> progress;

 private:
  TempDir dir_;
  Project project_;
};

// A solid photo of w × h pixels in one RGB colour.
inline std::vector<std::uint8_t> solid_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                           std::uint8_t b) {
  std::vector<std::uint8_t> px;
  px.reserve(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) px.insert(px.end(), {r, g, b});
  return px;
}

}  // namespace qb::testing
