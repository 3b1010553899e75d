/*
 * Checks encode_jpeg by reading its output back with libjpeg. The encode helper gathers what the
 * sink receives into one buffer, with the worker count and strip size chosen by the test. One test
 * inspects headers, tables, markers and pixel error, a second compares a one-strip file with a
 * many-strip one pixel by pixel through decode, and the last checks the message when the sink
 * fails.
 */
#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "export/canvas.h"
#include "export/jpeg_encode.h"
#include "media/colour.h"
#include "common/pool.h"

namespace qb {
namespace {

// A failed encode is recorded with its message but does not stop the test, so the caller goes on
// with whatever bytes had arrived.
std::vector<std::uint8_t> encode(const Canvas& c, std::uint16_t dpi, unsigned threads = 1,
                                 std::size_t strip_bytes = JpegOptions{}.strip_bytes) {
  std::vector<std::uint8_t> out;
  WorkerPool pool(threads);
  auto r = encode_jpeg(
      c, dpi,
      [&](std::span<const std::uint8_t> b) -> Result<void> {
        // Appends in the order of the calls, so the result is the file only because encode_jpeg
        // delivers its pieces in file order.
        out.insert(out.end(), b.begin(), b.end());
        return {};
      },
      pool, JpegOptions{strip_bytes});
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return out;
}

TEST(JpegEncode, BaselineFullChromaQualityHundredWithDensity) {
  Canvas c = *allocate_canvas(120, 70);
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      std::uint8_t* p = c.row(y) + x * 3;
      // The ramps end at 238 and 207, so they never wrap. Blue jumps at x = 60, in the middle of
      // the block covering columns 56 to 63, which gives the error bound below a hard edge to cope
      // with.
      p[0] = std::uint8_t(x * 2), p[1] = std::uint8_t(y * 3), p[2] = std::uint8_t(x < 60 ? 40 : 200);
    }
  }
  const auto file = encode(c, 300);

  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  // The error manager has to be in place before jpeg_create_decompress, which may already report
  // through it.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  // Markers are kept only if asked for before the header is read. All sixteen APPn kinds are saved
  // so that an unexpected one, such as EXIF in APP1, shows up in the count below.
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&d, JPEG_APP0 + m, 0xffff);
  jpeg_mem_src(&d, file.data(), file.size());
  ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
  EXPECT_TRUE(d.saw_JFIF_marker);
  // Unit 1 means dots per inch.
  EXPECT_EQ(d.density_unit, 1);
  EXPECT_EQ(d.X_density, 300);
  EXPECT_EQ(d.Y_density, 300);
  EXPECT_FALSE(d.progressive_mode);
  EXPECT_FALSE(d.arith_code);
  EXPECT_EQ(d.jpeg_color_space, JCS_YCbCr);
  ASSERT_EQ(d.num_components, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.comp_info[i].h_samp_factor, 1);
    EXPECT_EQ(d.comp_info[i].v_samp_factor, 1);
  }
  for (int t = 0; t < 2; ++t) {
    ASSERT_NE(d.quant_tbl_ptrs[t], nullptr);
    // Quality 100 scales the standard tables down to their minimum, a divisor of 1 for each
    // coefficient.
    for (int k = 0; k < DCTSIZE2; ++k) EXPECT_EQ(d.quant_tbl_ptrs[t]->quantval[k], 1);
  }
  // The standard DC tables' code lengths; optimised tables would differ.
  const UINT8 dc_luma[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  // Entry k counts the codes of k bits, and entry 0 is unused. Both tables add up to 12 codes, for
  // instance 1 + 5 + 6 × 1 for luma.
  const UINT8 dc_chroma[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  ASSERT_NE(d.dc_huff_tbl_ptrs[0], nullptr);
  ASSERT_NE(d.dc_huff_tbl_ptrs[1], nullptr);
  EXPECT_EQ(0, std::memcmp(d.dc_huff_tbl_ptrs[0]->bits, dc_luma, 17));
  EXPECT_EQ(0, std::memcmp(d.dc_huff_tbl_ptrs[1]->bits, dc_chroma, 17));
  // The JFIF segment and the sRGB profile, nothing else.
  int segments = 0;
  for (auto* m = d.marker_list; m; m = m->next, ++segments) {
    EXPECT_TRUE(m->marker == JPEG_APP0 || m->marker == JPEG_APP0 + 2) << m->marker;
  }
  EXPECT_EQ(segments, 2);
  JOCTET* icc = nullptr;
  unsigned icc_size = 0;
  ASSERT_TRUE(jpeg_read_icc_profile(&d, &icc, &icc_size));
  const auto srgb = srgb_icc_profile();
  EXPECT_TRUE(std::equal(icc, icc + icc_size, srgb.begin(), srgb.end()));
  // jpeg_read_icc_profile allocates the buffer with malloc and leaves it to the caller.
  std::free(icc);

  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  std::vector<std::uint8_t> row(c.row_bytes());
  int worst = 0;
  while (d.output_scanline < d.output_height) {
    // Taken before the read, which moves output_scanline on to the next row.
    const auto y = d.output_scanline;
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    for (std::size_t i = 0; i < row.size(); ++i) worst = std::max(worst, std::abs(row[i] - c.row(y)[i]));
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  EXPECT_LE(worst, 3) << "quality 100 without subsampling is nearly lossless";
}

// Decodes a JPEG to RGB with libjpeg, reporting the restart interval it declared.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& file, unsigned* restart_interval) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void.
  EXPECT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  *restart_interval = d.restart_interval;
  std::vector<std::uint8_t> pixels(std::size_t{d.output_width} * d.output_height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = pixels.data() + std::size_t{d.output_scanline} * d.output_width * 3;
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  // libjpeg repairs damaged data and carries on, so only the warning count reveals a misplaced
  // marker.
  EXPECT_EQ(err.num_warnings, 0) << "a decoder warned, for instance about a missing restart marker";
  jpeg_destroy_decompress(&d);
  return pixels;
}

TEST(JpegEncode, StripsJoinedByRestartMarkersDecodeLikeOneImage) {
  Canvas c = *allocate_canvas(101, 157);  // neither side a multiple of 8
  // The largest value is 250 + 4 = 254, so the sum fits a byte without wrapping.
  for (std::size_t i = 0; i < c.row_bytes() * c.height; ++i) c.data[i] = std::uint8_t(i * 7 % 251 + (i / 300) % 5);
  const auto whole = encode(c, 72, 1, std::size_t{1} << 30);
  const auto strips = encode(c, 72, 4, 101 * 3 * 16);  // two block rows per strip: ten strips
  unsigned whole_interval = 0, strips_interval = 0;
  const auto expected = decode(whole, &whole_interval);
  // One strip has nothing to be joined to, so no interval is declared.
  EXPECT_EQ(whole_interval, 0u);
  EXPECT_EQ(decode(strips, &strips_interval), expected);
  // The interval counts blocks: 101 pixels need 13 blocks per row, and a strip holds two block
  // rows, hence 26.
  EXPECT_EQ(strips_interval, 2u * 13u);
  // One worker must give the same bytes as four.
  EXPECT_EQ(encode(c, 72, 1, 101 * 3 * 16), strips);
}

TEST(JpegEncode, SinkFailureIsAMessage) {
  // 2000 × 600 × 3 is 3,600,000 bytes, more than three default strips of 1 MiB, so the failure
  // comes while there is still work left.
  Canvas c = *allocate_canvas(2000, 600);  // more than one output buffer
  std::memset(c.data.get(), 90, c.row_bytes() * c.height);
  WorkerPool pool(3);
  auto r = encode_jpeg(c, 72, [](std::span<const std::uint8_t>) -> Result<void> { return fail("disk full"); }, pool);
  EXPECT_EQ(r.error(), "Cannot write JPEG: disk full");
}

}  // namespace
}  // namespace qb
