// Times the photo pipeline on generated 24-megapixel photos: the preview of
// one photo three ways, and importing twenty photos beside the steps an
// import cannot avoid. Prints a Markdown table.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "media/decode.h"
#include "media/faces.h"
#include "media/import.h"
#include "media/preview.h"
#include "media/preview_encode.h"
#include "media/resize.h"
#include "storage/digest.h"
#include "photo.h"

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::check;
using bench::plain_copy;
using bench::plain_decode;
using bench::write_photo;

// Any check() inside the work is timed too, and since check() exits the process on failure, a
// returned time belongs to work that succeeded.
double seconds_of(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The vector comes by value, so sorting leaves the caller's list in run order. It must not be
// empty. With seven runs the result is v[3], the fourth fastest, so one slow outlier cannot shift
// it.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// libpng's defaults: what a preview costs when nobody tunes the encoder.
std::size_t png_default_size(const qb::Image& image) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng hands over the encoded stream in pieces; the callback finds `out` again through the io
  // pointer and appends each piece, so the size can be taken without a file.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * image.row_bytes()));
  // The end of the stream is written here, so out.size() is complete only after this call.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

}  // namespace

int main(int argc, char** argv) {
  check(argc == 2, "usage: media_bench WORK_DIR");
  const stdfs::path work = argv[1];
  // Whatever WORK_DIR already holds is deleted, so it has to be a scratch directory. An empty
  // start also matters because copy_file refuses an existing target.
  stdfs::remove_all(work);
  stdfs::create_directories(work / "photos");
  stdfs::create_directories(work / "project" / "Media");
  // An odd kRuns gives median() a true middle run.
  constexpr int kPhotos = 20, kW = 6000, kH = 4000, kRuns = 7;

  std::vector<stdfs::path> photos;
  for (int i = 0; i < kPhotos; ++i) {
    photos.push_back(work / "photos" / ("photo-" + std::to_string(i) + ".jpg"));
    // Seeds 1000 to 1019 give each photo its own content.
    write_photo(photos.back(), kW, kH, 1000u + static_cast<std::uint32_t>(i));
  }
  // Only the first photo is measured; its size stands for all of them in the table's "MB each".
  const auto file_mb = static_cast<double>(stdfs::file_size(photos[0])) / 1e6;

  // Previews of one photo.
  const std::string project_file = (work / "project" / "album.quiltbox").string();
  // The name has to match the "Media/p.jpg" passed to `thumbnail` and `photo_faces` below, which
  // is relative to the folder of project_file.
  stdfs::copy_file(photos[0], work / "project" / "Media" / "p.jpg");
  std::vector<double> plain, fast, call;
  std::size_t default_png = 0, fast_png = 0;
  for (int r = 0; r < kRuns; ++r) {
    // The baseline keeps all three steps inside the timer: full decode, shrink to fit 512, untuned
    // PNG. The byte count is kept from the last run.
    plain.push_back(seconds_of([&] {
      auto image = qb::decode(photos[0]);
      check(image.has_value(), "decode failed");
      const auto size = qb::fit_within(image->width, image->height, 512);
      default_png = png_default_size(qb::resize_box(*image, size.width, size.height));
    }));
    fast.push_back(seconds_of([&] {
      auto reduced = qb::decode_reduced(photos[0], 512);
      check(reduced.has_value(), "reduced decode failed");
      // The target size is worked out from the width and height reported beside the image, while
      // the pixels being resized are those of reduced->image.
      const auto size = qb::fit_within(reduced->width, reduced->height, 512);
      auto png = qb::encode_preview_png(qb::resize_box(reduced->image, size.width, size.height));
      check(png.has_value(), "encode failed");
      fast_png = png->size();
    }));
    // The last argument asks for regeneration, so every run makes the preview anew. These calls
    // also have to come before the faces section, which lists the previews folder and would throw
    // if it did not exist.
    call.push_back(seconds_of([&] {
      auto url = qb::thumbnail(project_file, "Media/p.jpg", kW, kH, true);
      check(url.has_value(), url ? "" : url.error());
    }));
  }

  // Faces on the preview just made, and the whole call that finds and keeps them.
  std::vector<double> find, keep;
  {
    // The preview is built once, outside any timer, so that the `find_faces` figure holds
    // detection alone.
    auto reduced = qb::decode_reduced(photos[0], 512);
    check(reduced.has_value(), "reduced decode failed");
    const auto size = qb::fit_within(reduced->width, reduced->height, 512);
    const qb::Image preview = qb::resize_box(reduced->image, size.width, size.height);
    const stdfs::path previews = work / "project" / "Media" / ".quiltbox-previews";
    for (int r = 0; r < kRuns; ++r) {
      find.push_back(seconds_of([&] { check(qb::find_faces(preview).has_value(), "faces failed"); }));
      // Kept answers are deleted before each timed call, and outside the timer; otherwise later
      // runs could read the stored faces instead of finding them.
      for (const auto& entry : stdfs::directory_iterator(previews))
        if (entry.path().string().ends_with(".faces.json")) stdfs::remove(entry.path());
      keep.push_back(seconds_of([&] {
        auto faces = qb::photo_faces(project_file, "Media/p.jpg", kW, kH);
        check(faces.has_value(), faces ? "" : faces.error());
      }));
    }
  }

  // Import beside its unavoidable steps on the same warm files, alternating
  // so that both see the same machine; the faster of two rounds counts.
  std::vector<std::string> sources;
  for (const auto& p : photos) sources.push_back(p.string());
  qb::Project project;
  project.layouts.push_back(qb::Layout{"l", "Puzzle", 500, 50.0, 35.0, 2.0, "#ffffff", {}});
  // The start values are far above any real time, so the first round always replaces them.
  double steps = 1e9, import = 1e9;
  for (int round = 0; round < 2; ++round) {
    // The photos go through one at a time on this thread, to compare with the import below, which
    // is given one job.
    steps = std::min(steps, seconds_of([&] {
      for (const auto& p : photos) {
        check(qb::hash_file(p).has_value(), "hash failed");
        plain_decode(p);
        const stdfs::path copy = work / "copy.jpg";
        plain_copy(p, copy);
        check(qb::hash_file(copy).has_value(), "hash failed");
        // plain_copy opens its target with O_EXCL, so the copy must be gone before the next photo
        // uses the same name.
        stdfs::remove(copy);
      }
    }));
    // Each round imports into a new folder, so the second cannot meet media left by the first.
    // Creating and removing the folder stays outside the timer.
    const stdfs::path folder = work / ("import-" + std::to_string(round));
    stdfs::create_directories(folder);
    const std::string target = (folder / "album.quiltbox").string();
    import = std::min(import, seconds_of([&] {
      auto done = qb::import_with_progress(target, project, sources, std::nullopt,
                                           [](std::uint64_t, std::uint64_t, std::string_view) -> qb::Result<void> {
                                             return {};
                                           },
                                           qb::ImportOptions{1});
      // The message is built before check() runs, so error() may be asked for only when there is
      // no value.
      check(done.has_value(), done ? "" : done.error());
      check(done->assets.size() == kPhotos, "not every photo was imported");
    }));
    stdfs::remove_all(folder);
  }

  // A phone-sized photo as JPEG, as HEIC (libheif's own encoder) and as the
  // JPEG with an Adobe RGB profile added (the same coded pixels).
  const stdfs::path phone = work / "phone.jpg", heic = work / "phone.heic", tagged = work / "phone-tagged.jpg";
  write_photo(phone, 4000, 3000, 77u);
  // This needs `heif-enc` on the PATH; a missing tool or a failed conversion gives a nonzero
  // status and ends the benchmark.
  check(std::system(("heif-enc -q 90 '" + phone.string() + "' -o '" + heic.string() + "' > /dev/null").c_str()) == 0,
        "heif-enc failed");
  {
    std::FILE* in = std::fopen(phone.c_str(), "rb");
    std::vector<std::uint8_t> jpeg(stdfs::file_size(phone));
    check(std::fread(jpeg.data(), 1, jpeg.size(), in) == jpeg.size(), "read failed");
    std::fclose(in);
    in = std::fopen("/usr/share/color/icc/colord/AdobeRGB1998.icc", "rb");
    check(in != nullptr, "no Adobe RGB profile (colord-data)");
    std::vector<std::uint8_t> icc(stdfs::file_size("/usr/share/color/icc/colord/AdobeRGB1998.icc"));
    check(std::fread(icc.data(), 1, icc.size(), in) == icc.size(), "read failed");
    std::fclose(in);
    // An APP2 segment: the marker ff e2, then a big-endian length that counts itself (2), the
    // identifier (12), the chunk numbers (2) and the profile, but not the marker. A 560-byte
    // profile gives 576, written as 02 40. The field has 16 bits, so this single segment can hold
    // a profile of at most 65519 bytes.
    std::vector<std::uint8_t> segment = {0xff, 0xe2, static_cast<std::uint8_t>((icc.size() + 16) >> 8),
                                         static_cast<std::uint8_t>(icc.size() + 16)};
    const char kName[] = "ICC_PROFILE";
    // Twelve bytes take in the terminating zero after the eleven letters, which is part of the
    // identifier.
    segment.insert(segment.end(), kName, kName + 12);
    // Chunk 1 of 1: the whole profile sits in this one segment.
    segment.insert(segment.end(), {1, 1});
    segment.insert(segment.end(), icc.begin(), icc.end());
    // Offset 2 is just past the start-of-image marker, which must stay first in the file. Nothing
    // after it changes, so both JPEGs decode from the same coded data.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    std::FILE* out = std::fopen(tagged.c_str(), "wb");
    check(std::fwrite(jpeg.data(), 1, jpeg.size(), out) == jpeg.size(), "write failed");
    std::fclose(out);
  }
  std::vector<double> jpeg_decode, heic_decode, tagged_decode;
  for (int r = 0; r < kRuns; ++r) {
    jpeg_decode.push_back(seconds_of([&] { check(qb::decode(phone).has_value(), "decode failed"); }));
    heic_decode.push_back(seconds_of([&] { check(qb::decode(heic).has_value(), "HEIC decode failed"); }));
    tagged_decode.push_back(seconds_of([&] { check(qb::decode(tagged).has_value(), "decode failed"); }));
  }

  // The 6000 x 4000 here is plain text and has to be kept in step with kW and kH. The targets are
  // text as well: nothing compares them with the results, and the program returns 0 even when one
  // is missed.
  std::printf("| measurement (6000 x 4000 JPEG, %.1f MB each, one core) | seconds | target |\n", file_mb);
  std::printf("|---|---|---|\n");
  std::printf("| preview, plain: full decode + box filter + PNG (libpng defaults, %zu bytes) | %.3f | |\n",
              default_png, median(plain));
  std::printf("| preview, reduced JPEG decode + box filter + fast PNG (%zu bytes) | %.3f | <= 0.2 |\n", fast_png,
              median(fast));
  // Set against the row above, this shows what the call costs beyond decoding, resizing and
  // encoding.
  std::printf("| preview, whole `thumbnail` call with regenerate (adds staging, data sync, rename, Base64) | %.3f | |\n",
              median(call));
  std::printf("| faces: `find_faces` on the 512-pixel preview (frontal and two profile cascades, saliency) | %.3f | <= 0.03 |\n",
              median(find));
  std::printf("| faces: whole `photo_faces` call (reads and decodes the cached preview, keeps the answer) | %.3f | |\n",
              median(keep));
  std::printf("| import of %d photos: unavoidable steps (2 hashes, 1 full decode, 1 copy + data sync each) | %.2f | |\n",
              kPhotos, steps);
  std::printf("| import of %d photos: `import_with_progress` | %.2f | |\n", kPhotos, import);
  // With 10.0 s of steps and 11.5 s of import this prints 1.15x, which is within the target.
  std::printf("| import / unavoidable steps | %.2fx | <= 1.2x |\n", import / steps);
  std::printf("| decode, 4000 x 3000 JPEG (%.1f MB) | %.3f | |\n", static_cast<double>(stdfs::file_size(phone)) / 1e6,
              median(jpeg_decode));
  std::printf("| decode, the same photo as HEIC (`heif-enc -q 90`, %.1f MB) | %.3f | |\n",
              static_cast<double>(stdfs::file_size(heic)) / 1e6, median(heic_decode));
  std::printf("| decode, the JPEG with an Adobe RGB profile: every pixel turned into sRGB | %.3f | |\n",
              median(tagged_decode));
  // This comes after the last file_size() call above, which still needs the phone files. A failed
  // check exits earlier and leaves the folder behind for the next run to clear.
  stdfs::remove_all(work);
  return 0;
}
