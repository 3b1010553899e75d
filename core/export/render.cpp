#include "export/render.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "export/geometry.h"
#include "export/sample.h"
#include "media/codec.h"
#include "media/colour.h"
#include "media/decode.h"
#include "media/format.h"
#include "storage/paths.h"

namespace qb {

namespace {

std::vector<std::uint8_t> color_row(std::size_t pixels, Rgb color) {
  std::vector<std::uint8_t> row(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    row[i * 3] = color.r;
    row[i * 3 + 1] = color.g;
    row[i * 3 + 2] = color.b;
  }
  return row;
}

void clear_rect(Canvas& canvas, const SlotRect& r, const std::vector<std::uint8_t>& pattern) {
  const auto bytes = static_cast<std::size_t>(r.x1 - r.x0) * 3;
  for (auto y = r.y0; y < r.y1; ++y) {
    std::memcpy(canvas.row(static_cast<std::uint32_t>(y)) + r.x0 * 3, pattern.data(), bytes);
  }
}

Result<void> rendering(const ExportProgressSink& progress, std::uint64_t completed, std::uint64_t total) {
  return report_progress(progress, {ExportProgress::Phase::rendering, completed, total});
}

bool overlap(const SlotRect& a, const SlotRect& b) {
  return !a.outer_empty() && !b.outer_empty() && a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// An opaque photo covers its whole picture area, so a profile's colours can
// be turned into sRGB after sampling: the same result, within rounding, for
// the canvas's pixels instead of the photo's many more. Rows [begin, end) of
// the picture area, in place.
void convert_picture_rows(Canvas& canvas, const SlotRect& r, const ColourConverter& colour, std::int64_t begin,
                          std::int64_t end) {
  const auto width = static_cast<std::size_t>(r.right - r.left);
  for (std::int64_t py = begin; py < end; ++py) {
    std::uint8_t* row = canvas.row(static_cast<std::uint32_t>(r.top + py)) + r.left * 3;
    colour.convert(row, row, width);
  }
}

// Paints a slot's picture area while its photo is decoded, holding only the
// last few photo rows. Progress is only recorded: the export thread sends it
// later, in slot order.
class StreamedSlot final : public JpegRowSink {
 public:
  // An unrotated row reads two adjacent photo rows; a slot whose rows reach
  // further apart is left to the one-photo path.
  static constexpr std::uint32_t kRing = 16;

  StreamedSlot(Canvas& canvas, const Slot& slot, const SlotRect& rect, const Asset& asset, Rgb border)
      : canvas_(canvas), slot_(slot), rect_(rect), asset_(asset), border_(border) {}

  bool accept(std::uint32_t width, std::uint32_t height, ColorType color) override {
    // A changed size is reported by the one-photo path, with its message.
    if (width != asset_.width || height != asset_.height) return false;
    try {
      painter_.emplace(rect_, slot_, width, height, color, border_);
      colour_ = converter_from_icc(icc_, color, 8);
      row_bytes_ = std::size_t{width} * channel_count(color);
      ring_.resize(kRing * row_bytes_);
      rows_.resize(height);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return painter_->rows() > 0;
  }

  std::uint8_t* row(std::uint32_t y) override {
    std::uint8_t* target = ring_.data() + (y % kRing) * row_bytes_;
    rows_[y] = target;
    return target;
  }

  bool ready(std::uint32_t y) override {
    const std::int64_t ih = painter_->rows();
    while (next_ < ih) {
      const auto [first, last] = painter_->photo_rows(next_);
      if (last > y) return true;
      if (first + kRing <= y) return false;  // already overwritten
      painter_->paint(canvas_, rows_.data(), next_);
      if (colour_) convert_picture_rows(canvas_, rect_, *colour_, next_, next_ + 1);
      ++next_;
      if (progress_after(next_, ih)) reported_.push_back(next_);
    }
    return true;
  }

  bool painted() const { return painter_ && next_ == painter_->rows(); }
  // Where stream_jpeg puts the photo's profile, before accept.
  std::vector<std::uint8_t>* icc() { return &icc_; }
  const std::vector<std::int64_t>& reported() const { return reported_; }

 private:
  Canvas& canvas_;
  const Slot& slot_;
  const SlotRect& rect_;
  const Asset& asset_;
  Rgb border_;
  std::optional<RowPainter> painter_;
  std::vector<std::uint8_t> icc_;
  std::unique_ptr<ColourConverter> colour_;
  std::size_t row_bytes_ = 0;
  std::vector<std::uint8_t> ring_;
  std::vector<const std::uint8_t*> rows_;
  std::int64_t next_ = 0;
  std::vector<std::int64_t> reported_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Decodes and paints in one pass when the photo file is one stream_jpeg
// takes; false leaves the slot to the one-photo path, which repaints it.
bool stream_slot(StreamedSlot& painter, const MediaFile& file) {
  if (fs::seek(file.fd.get(), 0, SEEK_SET) != 0) return false;
  std::unique_ptr<std::FILE, FileCloser> in(fs::open_stream(file.fd.get()));
  if (!in) return false;
  std::uint8_t head[16];
  const std::size_t got = std::fread(head, 1, sizeof head, in.get());
  if (std::ferror(in.get()) || std::fseek(in.get(), 0, SEEK_SET) != 0) return false;
  if (format_from_signature(std::span(head, got)) != ImageFormat::jpeg) return false;
  return stream_jpeg(in.get(), painter, nullptr, painter.icc()) == JpegStreamEnd::done && painter.painted();
}

}  // namespace

Result<void> report_progress(const ExportProgressSink& progress, const ExportProgress& message) {
  if (auto r = progress(message); !r) return fail("Cannot report export progress: " + r.error());
  return {};
}

void fill_canvas(Canvas& canvas, Rgb color, WorkerPool& pool) {
  const auto pattern = color_row(canvas.width, color);
  // Bands of rows in parallel: the first touch of each page is part of the cost.
  constexpr std::uint32_t kBand = 64;
  const std::size_t bands = (canvas.height + kBand - 1) / kBand;
  (void)pool.ordered_for(
      bands, bands,
      [&](std::size_t band) -> Result<void> {
        const auto begin = static_cast<std::uint32_t>(band * kBand);
        const auto end = std::min(begin + kBand, canvas.height);
        for (auto y = begin; y < end; ++y) std::memcpy(canvas.row(y), pattern.data(), pattern.size());
        return {};
      },
      [](std::size_t) -> Result<void> { return {}; });
}

Result<void> render_layout(Canvas& canvas, const Layout& layout, const Project& project,
                           std::string_view project_path, std::uint16_t dpi, Rgb border,
                           WorkerPool& pool, const ExportProgressSink& progress,
                           const std::function<void(std::uint32_t rows)>& rows_final, bool stream_photos) {
  const std::uint64_t n = layout.slots.size();
  if (n == 0) return {};
  const std::uint64_t total = n * 1000;
  if (auto r = rendering(progress, 0, total); !r) return r;

  const auto pattern = color_row(canvas.width, border);
  const double b = layout.border_mm / 25.4 * dpi;
  std::vector<SlotRect> rects;
  rects.reserve(n);
  for (const Slot& slot : layout.slots) rects.push_back(slot_pixel_rect(slot, canvas.width, canvas.height, b));
  // Rows above the highest outer rectangle still to come are finished.
  std::vector<std::uint32_t> final_rows(n + 1, canvas.height);
  for (std::uint64_t i = n; i-- > 0;) {
    final_rows[i] = final_rows[i + 1];
    if (!rects[i].outer_empty()) final_rows[i] = std::min(final_rows[i], static_cast<std::uint32_t>(rects[i].y0));
  }
  if (rows_final) rows_final(final_rows[0]);

  const auto find_asset = [&](const Slot& slot) -> const Asset* {
    auto asset = std::find_if(project.assets.begin(), project.assets.end(),
                              [&](const Asset& a) { return a.id == *slot.asset_id; });
    return asset == project.assets.end() ? nullptr : &*asset;
  };

  // Every photo is opened in this one Media folder, opened once.
  MediaFolder media(project_path);

  // A photo shown in several slots is decoded once (a progressive file can
  // take seconds) and kept until its last slot is painted, while the photos
  // kept fit kKeptBytes; past that it is decoded again for each slot.
  constexpr std::size_t kKeptBytes = std::size_t{768} << 20;
  std::map<std::string, std::uint64_t> uses;
  for (const Slot& slot : layout.slots)
    if (slot.asset_id) ++uses[*slot.asset_id];
  // An opaque photo's profile is applied after sampling (convert_picture_rows).
  struct Photo {
    Image image;
    std::vector<std::uint8_t> icc;
  };
  std::map<std::string, std::shared_ptr<const Photo>> kept;
  std::size_t kept_bytes = 0;
  const auto release = [&](const std::string& id) {
    if (auto it = kept.find(id); it != kept.end()) {
      kept_bytes -= it->second->image.pixels.size();
      kept.erase(it);
    }
  };

  // One slot with its photo decoded whole, released before the next slot
  // unless a later one shows it too.
  const auto paint_one = [&](std::uint64_t i) -> Result<void> {
    // A slot without a photo, or one kept from an earlier slot, touches no file.
    if (cancel_requested()) return fail(cancelled_text());
    const Slot& slot = layout.slots[i];
    const SlotRect& rect = rects[i];
    if (!rect.outer_empty()) clear_rect(canvas, rect, pattern);
    const std::uint64_t slot_done = (i + 1) * 1000;
    if (!slot.asset_id) {
      if (auto r = rendering(progress, slot_done, total); !r) return r;
      if (rows_final) rows_final(final_rows[i + 1]);
      return {};
    }
    const Asset* asset = find_asset(slot);
    if (!asset) return fail("Image not found");
    std::shared_ptr<const Photo> photo;
    if (auto it = kept.find(asset->id); it != kept.end()) {
      photo = it->second;
    } else {
      auto file = media.open(asset->path);
      if (!file) return fail(file.error());
      std::vector<std::uint8_t> icc;
      auto decoded = decode(file->fd.get(), file->path, icc);
      if (!decoded) return fail(decoded.error());
      if (decoded->width != asset->width || decoded->height != asset->height) {
        return fail("Image dimensions have changed: " + asset->path);
      }
      photo = std::make_shared<const Photo>(Photo{std::move(*decoded), std::move(icc)});
    }
    auto& left = uses[asset->id];
    if (left > 0) --left;
    if (left == 0) {
      release(asset->id);
    } else if (!kept.contains(asset->id) && kept_bytes + photo->image.pixels.size() <= kKeptBytes) {
      kept.emplace(asset->id, photo);
      kept_bytes += photo->image.pixels.size();
    }
    if (!rect.picture_empty()) {
      const auto ih = static_cast<std::uint64_t>(rect.bottom - rect.top);
      auto painted = paint_picture(canvas, rect, slot, photo->image, border, pool, [&](std::int64_t rows) {
        return rendering(progress, i * 1000 + static_cast<std::uint64_t>(rows) * 1000 / ih, total);
      });
      if (!painted) return painted;
      if (const auto colour = converter_from_icc(photo->icc, ColorType::rgb, 8)) {
        constexpr std::int64_t kBand = 64;
        const auto rows = static_cast<std::int64_t>(ih);
        const auto bands = static_cast<std::size_t>((rows + kBand - 1) / kBand);
        (void)pool.ordered_for(
            bands, bands,
            [&](std::size_t band) -> Result<void> {
              const auto begin = static_cast<std::int64_t>(band) * kBand;
              convert_picture_rows(canvas, rect, *colour, begin, std::min(begin + kBand, rows));
              return {};
            },
            [](std::size_t) -> Result<void> { return {}; });
      }
    }
    if (auto r = rendering(progress, slot_done, total); !r) return r;
    if (rows_final) rows_final(final_rows[i + 1]);
    return {};
  };

  // A slot whose outer rectangle meets no other can be painted at any time,
  // and an unrotated one reads its photo's rows top to bottom: such slots
  // decode side by side, each holding a few rows instead of a whole photo.
  std::vector<bool> streamable(n, false);
  for (std::uint64_t i = 0; stream_photos && i < n; ++i) {
    const Slot& slot = layout.slots[i];
    // A photo shown more than once is decoded whole, once, instead.
    if (!slot.asset_id || rects[i].picture_empty() || std::fmod(slot.rotation, 360.0) != 0 ||
        uses[*slot.asset_id] > 1)
      continue;
    bool alone = true;
    for (std::uint64_t k = 0; k < n && alone; ++k) alone = k == i || !overlap(rects[i], rects[k]);
    streamable[i] = alone;
  }

  for (std::uint64_t i = 0; i < n;) {
    if (!streamable[i]) {
      if (auto r = paint_one(i); !r) return r;
      ++i;
      continue;
    }
    std::uint64_t end = i;
    while (end < n && streamable[end]) ++end;
    std::vector<std::unique_ptr<StreamedSlot>> group(end - i);
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;
    for (std::uint64_t k = i; k < end; ++k) {
      const Asset* asset = find_asset(layout.slots[k]);
      if (!asset) continue;
      auto opened = media.open(asset->path);
      if (!opened) continue;
      auto file = std::make_shared<MediaFile>(std::move(*opened));
      auto& painter = group[k - i];
      painter = std::make_unique<StreamedSlot>(canvas, layout.slots[k], rects[k], *asset, border);
      {
        std::lock_guard lock(mutex);
        ++running;
      }
      pool.submit([&, k, file] {
        auto& mine = group[k - i];
        clear_rect(canvas, rects[k], pattern);
        bool ok = false;
        try {
          ok = stream_slot(*mine, *file);
        } catch (const std::bad_alloc&) {
        }
        std::lock_guard lock(mutex);
        if (!ok) mine.reset();
        if (--running == 0) finished.notify_all();
      });
    }
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return running == 0; });
    }
    // Sent as the one-photo path would have; a slot that could not be
    // streamed takes that path now, so its failure is the one reported.
    for (std::uint64_t k = i; k < end; ++k) {
      const auto& painter = group[k - i];
      if (!painter) {
        if (auto r = paint_one(k); !r) return r;
        continue;
      }
      const auto ih = static_cast<std::uint64_t>(rects[k].bottom - rects[k].top);
      for (std::int64_t rows : painter->reported()) {
        if (auto r = rendering(progress, k * 1000 + static_cast<std::uint64_t>(rows) * 1000 / ih, total); !r) return r;
      }
      if (auto r = rendering(progress, (k + 1) * 1000, total); !r) return r;
      if (rows_final) rows_final(final_rows[k + 1]);
    }
    i = end;
  }
  return {};
}

}  // namespace qb
