#include "fuzz/targets.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/dispatch.h"
#include "app/dispatch_args.h"
#include "document/project_json.h"
#include "document/validate.h"
#include "media/codec.h"
#include "media/decode.h"
#include "media/preview.h"
#include "storage/fs.h"

namespace qb::fuzz {
namespace {

std::string_view text_of(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// What the core writes it must read back as the same document.
void expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken round trip: %s\n", what);
  std::abort();
}

void project_file(std::span<const std::uint8_t> data) {
  auto project = decode_project_file(text_of(data));
  if (!project) return;
  (void)validate(*project);
  auto again = decode_project_file(encode_project_file(*project));
  expect(again.has_value(), "the file form written does not decode");
  expect(*again == *project, "the file form decodes to another document");
}

void project_wire(std::span<const std::uint8_t> data) {
  // Through the same parser and limits as a command's arguments.
  auto value = parse_call_args("save_project", text_of(data));
  if (!value) return;
  auto project = decode_project_value(*value);
  if (!project) return;
  (void)validate(*project);
  auto reparsed = parse_call_args("save_project", encode_project_wire(*project));
  expect(reparsed.has_value(), "the wire form written does not parse");
  auto again = decode_project_value(*reparsed);
  expect(again.has_value() && *again == *project, "the wire form decodes to another document");
}

// Reads little pieces of the input in turn; past its end, zeros.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t byte() { return at_ < data_.size() ? data_[at_++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return v;
  }
  double number() {
    // Mostly small fractions, sometimes any bit pattern (NaN, infinities).
    const std::uint8_t kind = byte();
    if (kind < 200) return (static_cast<double>(byte()) - 64) / 128.0;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  std::string text() {
    static constexpr std::array<std::string_view, 8> kCommon = {
        "", "a", "Media/a.jpg", "#ffffff", "Media/../x", "Media/.quiltbox-previews/p.png",
        "0000000000000000000000000000000000000000000000000000000000000000", "L1"};
    const std::uint8_t pick = byte();
    if (pick < 128) return std::string(kCommon[pick % kCommon.size()]);
    std::string out(std::min<std::size_t>(byte() % 80, data_.size() - std::min(at_, data_.size())), '\0');
    for (char& c : out) c = static_cast<char>(byte());
    return out;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// validate on documents no decoder would produce: any numbers, any texts.
void validate_records(std::span<const std::uint8_t> data) {
  Bytes in(data);
  Project p;
  p.version = in.byte() < 240 ? 1 : in.u32();
  for (int n = in.byte() % 5; n > 0; --n)
    p.assets.push_back(Asset{in.text(), in.text(), in.text(), in.u32() % 100000, in.u32() % 100000});
  for (int n = in.byte() % 4; n > 0; --n) {
    Layout l{in.text(), in.text(), in.u32() % 100000, in.number() * 200, in.number() * 200, in.number() * 50,
             in.text(), {}};
    for (int k = in.byte() % 6; k > 0; --k) {
      Slot s;
      s.id = in.text();
      if (in.byte() & 1) s.asset_id = in.text();
      s.x = in.number(), s.y = in.number(), s.w = in.number(), s.h = in.number();
      s.rotation = in.number() * 720, s.zoom = in.number() * 10, s.pan_x = in.number(), s.pan_y = in.number();
      s.locked = in.byte() & 1;
      l.slots.push_back(std::move(s));
    }
    p.layouts.push_back(std::move(l));
  }
  if (!validate(p)) return;
  // A document that passes validate is one the file form can carry, unless
  // a text is not UTF-8, which writing reports as a message.
  std::string text;
  try {
    text = encode_project_file(p);
  } catch (const std::exception&) {
    return;
  }
  auto again = decode_project_file(text);
  expect(again.has_value(), "a valid document's file form does not decode");
}

// The bytes as a stdio stream, the way decode hands a file to each decoder.
struct Memory {
  explicit Memory(std::span<const std::uint8_t> data)
      : file(fmemopen(const_cast<std::uint8_t*>(data.data()), data.size(), "rb")) {}
  ~Memory() {
    if (file) std::fclose(file);
  }
  std::FILE* file;
};

// Only JPEG decodes reduced; the other formats ignore the request, so they
// decode once.
template <DecodeResult<Decoded> (*decoder)(std::FILE*, const DecodeRequest&), bool reduced = false>
void decode_format(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  for (std::uint32_t min_long_side : {0u, 48u}) {
    Memory memory(data);
    if (!memory.file) return;
    auto decoded = decoder(memory.file, DecodeRequest{.min_long_side = min_long_side});
    if (decoded) apply_orientation(decoded->image, decoded->orientation);
    if (!reduced) break;
  }
}

class DroppingRows : public JpegRowSink {
 public:
  bool accept(std::uint32_t width, std::uint32_t, ColorType color) override {
    row_.resize(std::size_t{width} * channel_count(color));
    return true;
  }
  std::uint8_t* row(std::uint32_t) override { return row_.data(); }
  bool ready(std::uint32_t) override { return true; }

 private:
  std::vector<std::uint8_t> row_;
};

void decode_jpeg_both(std::span<const std::uint8_t> data) {
  decode_format<decode_jpeg, true>(data);
  Memory memory(data);
  if (!memory.file) return;
  DroppingRows rows;
  (void)stream_jpeg(memory.file, rows);
}

// A project folder of this process's own, made once and removed at exit.
// Nothing in it needs to outlive the process, so it lives in memory where
// the system has such a place, and its syncs are skipped: they were nearly
// all of a run's time. Every other call still goes through the seam.
const std::filesystem::path& scratch_project() {
  struct Scratch {
    Scratch() {
      std::string name = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/qb-fuzz-XXXXXX" : "/tmp/qb-fuzz-XXXXXX";
      if (::mkdtemp(name.data()) == nullptr) std::abort();
      dir = name;
      std::filesystem::create_directory(dir / "Media");
      fs::ops().data_sync = [](int) { return 0; };
      fs::ops().sync_dir = [](int) { return 0; };
    }
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
  };
  static const Scratch scratch;
  return scratch.dir;
}

// The whole preview road for the bytes as a media file: decode at reduced
// size, the recorded-size check, scaling, PNG encoding, publishing and the
// cached read.
void preview(std::span<const std::uint8_t> data) {
  const auto& dir = scratch_project();
  const auto media = dir / "Media" / "p.img";
  {
    std::ofstream out(media, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  const std::string project = (dir / "p.quiltbox").string();
  auto size = decode_reduced(media, 512);
  const std::uint32_t w = size ? size->width : 1, h = size ? size->height : 1;
  (void)thumbnail(project, "Media/p.img", w, h, true);
  (void)thumbnail(project, "Media/p.img", w, h, false);
  // Each run's preview has a name of its own; none is kept.
  std::error_code ec;
  std::filesystem::remove_all(dir / "Media" / ".quiltbox-previews", ec);
}

// The first byte picks the command, the rest is its argument text.
void dispatch_args(std::span<const std::uint8_t> data) {
  static constexpr std::array<std::string_view, 11> kCommands = {
      "open_project",  "save_project",  "save_project_as",            "import_images", "image_preview",
      "export_layout", "update_target", "drag_positions_are_logical", "puzzle_check",  "preview_file", "no_such_command"};
  if (data.empty()) return;
  const std::string_view command = kCommands[data[0] % kCommands.size()];
  const ChannelResolver channels = [](const nlohmann::json&) -> Result<ChannelSend> {
    return ChannelSend([](const std::string&) -> Result<void> { return {}; });
  };
  (void)prepare_call(command, text_of(data.subspan(1)), channels);
}

constexpr std::array<Target, 10> kTargets{{
    {"project_file", project_file},
    {"project_wire", project_wire},
    {"validate", validate_records},
    {"decode_png", decode_format<decode_png>},
    {"decode_jpeg", decode_jpeg_both},
    {"decode_webp", decode_format<decode_webp>},
    {"decode_tiff", decode_format<decode_tiff>},
    {"decode_heif", decode_format<decode_heif>},
    {"preview", preview},
    {"dispatch", dispatch_args},
}};

}  // namespace

std::span<const Target> targets() { return kTargets; }

const Target* find_target(std::string_view name) {
  auto it = std::ranges::find(kTargets, name, &Target::name);
  return it == kTargets.end() ? nullptr : &*it;
}

}  // namespace qb::fuzz
