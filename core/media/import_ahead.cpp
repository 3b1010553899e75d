/*
 * Does the part of an import that can run before a source's turn. work_ahead names, inspects and
 * hashes one source, then measures and stages it unless its digest is already known or claimed by
 * an earlier source. Results, failures and exceptions all go into that source's own Ahead entry,
 * so concurrent workers meet only at the claims map, under its mutex, and at the decode budget.
 * Copies stay staging files here; nothing gets its final name.
 */
#include "media/import_ahead.h"

#include <unistd.h>

#include <algorithm>

#include "media/codec.h"
#include "media/decode.h"
#include "media/format.h"
#include "media/import.h"
#include "media/measure.h"
#include "common/utf8.h"
#include "storage/digest.h"
#include "storage/fs.h"
#include "storage/project_io.h"

namespace qb::importing {

namespace {

namespace stdfs = std::filesystem;

std::optional<std::string> source_name(std::string_view source) {
  const auto last = last_component(source);
  if (!last) return std::nullopt;
  return utf8_lossy(*last);
}

Result<Checked> check_source(const std::string& source) {
  auto name = source_name(source);
  if (!name) return fail("Image has no filename");

  fs::Info info;
  if (int rc = fs::inspect_target(source, &info); rc < 0)
    return fail("Cannot inspect " + *name + ": " + fs::error_text(rc));
  if (info.kind != fs::Kind::regular) return fail(*name + " is not a regular image file");

  auto digest = hash_file(source);
  if (!digest) return std::unexpected(digest.error());
  return Checked{std::move(*name), std::move(*digest)};
}

// Holds one slot for its lifetime, so the early return on a failed decode and an exception both
// give the slot back; a lost slot would leave later acquire calls waiting.
class DecodeSlot {
 public:
  explicit DecodeSlot(DecodeBudget& budget) : budget_(budget) { budget_.acquire(); }
  ~DecodeSlot() { budget_.release(); }
  DecodeSlot(const DecodeSlot&) = delete;
  DecodeSlot& operator=(const DecodeSlot&) = delete;

 private:
  DecodeBudget& budget_;
};

}  // namespace

// For "Media/./a.jpg/" the parts are "Media", ".", "a.jpg" and an empty one; the "." and the empty
// part are passed over, leaving "a.jpg". A leading "." is kept as a part, so "." alone ends in
// none.
std::optional<std::string_view> last_component(std::string_view path) {
  std::string_view last;
  bool first = true;
  while (!path.empty()) {
    const std::size_t cut = path.find('/');
    const std::string_view part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    if (part.empty() || (part == "." && !first)) continue;
    first = false;
    last = part;
  }
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

// Whole decodes each hold up to the decoder bound, so together they get a
// quarter of the machine's memory at most.
unsigned whole_decode_slots() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 1;
  const std::uint64_t memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  // With 8 GiB this is 2 GiB / 512 MiB = 4 slots; with 1 GiB the division gives 0 and the clamp
  // raises it to 1, without which acquire would never return.
  return static_cast<unsigned>(std::clamp<std::uint64_t>(memory / 4 / kDecoderMemoryLimit, 1, kWholeDecodes));
}

// Every pixel is decoded to prove the photo readable, but only its size is
// kept; a photo that must be decoded whole waits for a slot of the budget.
Result<NewPhoto> prepare_new_photo(const stdfs::path& media, const std::string& source, const Checked& checked,
                                   DecodeBudget& budget) {
  PhotoSize size;
  if (auto by_rows = measure_by_rows(source)) {
    size = *by_rows;
  } else {
    DecodeSlot slot(budget);
    auto whole = decode_size(source);
    if (!whole) return fail(checked.name + ": " + whole.error());
    size = *whole;
  }
  auto format = recognise_format(source);
  if (!format) return fail("Cannot inspect image: " + format.error());
  if (*format == ImageFormat::unknown) return fail(checked.name + ": unknown image format");
  const std::string_view extension = media_extension(*format);
  if (extension.empty()) return fail(checked.name + ": unsupported image format");

  std::string file_name = checked.digest + "." + std::string(extension);
  // A failed copy does not fail this function: the result is stored untested for the source's turn
  // to judge.
  return NewPhoto{size.width, size.height, std::move(file_name), stage_copy(source, media, checked.digest)};
}

// Workers may arrive out of order, so a claim can move to a smaller index. If source 5 claims
// first and source 2 follows, both prepare, and source 7 then gets false.
bool Lookahead::claim(const std::string& digest, std::size_t i) {
  std::lock_guard lock(mutex);
  auto [it, inserted] = claims.try_emplace(digest, i);
  if (inserted) return true;
  if (it->second < i) return false;
  it->second = i;
  return true;
}

void work_ahead(Lookahead& look, std::size_t i) {
  Ahead& ahead = look.ahead[i];
  try {
    ahead.checked = check_source(look.sources[i]);
  } catch (...) {
    ahead.checking_threw = std::current_exception();
    return;
  }
  if (!ahead.checked) return;
  const std::string& digest = ahead.checked->digest;
  try {
    if (look.known.contains(digest) || !look.claim(digest, i)) return;
    ahead.photo = prepare_new_photo(look.media, look.sources[i], *ahead.checked, look.budget);
  } catch (...) {
    ahead.photo.reset();
    ahead.preparing_threw = std::current_exception();
  }
}

}  // namespace qb::importing
