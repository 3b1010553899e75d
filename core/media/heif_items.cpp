#include "media/heif_items.h"

#include <set>

#include "media/iso_box.h"

namespace qb::heif {

namespace {

using iso::next_box;

// Reads fields off the front of a box body; a read past its end fails the
// reader, as libheif's failed read fails the whole file.
class Fields {
 public:
  explicit Fields(Bytes b, std::size_t at = 0) : b_(b), at_(at) {}
  bool read(std::size_t n, std::uint64_t& v) {
    v = 0;
    if (failed_ || at_ + n > b_.size()) return !(failed_ = true);
    v = iso::big_endian(b_, at_, n);
    at_ += n;
    return true;
  }
  // libheif reads an iloc field only when it is 4 or 8 bytes wide; any
  // other width reads as 0 and takes no bytes.
  bool read_4_or_8(std::size_t n, std::uint64_t& v) {
    v = 0;
    return n != 4 && n != 8 ? !failed_ : read(n, v);
  }
  bool failed() const { return failed_; }
  bool at_end() const { return at_ >= b_.size(); }
  std::size_t offset() const { return at_; }

 private:
  Bytes b_;
  std::size_t at_;
  bool failed_ = false;
};

void read_iinf(Bytes body, Meta& meta) {
  if (body.size() < 4) return;
  const std::size_t count_bytes = body[0] == 0 ? 2 : 4;
  Fields f(body, 4);
  std::uint64_t count = 0;
  if (!f.read(count_bytes, count) || count == 0) return;  // libheif reads no entry then
  Bytes entries = body.subspan(4 + count_bytes);
  std::string_view type;
  Bytes infe;
  std::set<std::uint32_t> seen;  // the first infe of an ID is the one libheif keeps
  while (next_box(entries, type, infe)) {
    if (type != "infe" || infe.size() < 4) continue;
    // Before version 2 an entry has a 16-bit ID and no item type.
    const std::size_t id_bytes = infe[0] <= 2 ? 2 : 4;
    if (infe.size() < 4 + id_bytes) continue;
    const auto id = static_cast<std::uint32_t>(iso::big_endian(infe, 4, id_bytes));
    if (!seen.insert(id).second || infe[0] < 2 || infe.size() < 4 + id_bytes + 2 + 4) continue;
    meta.items[id].type = std::string_view(reinterpret_cast<const char*>(infe.data() + 4 + id_bytes + 2), 4);
  }
}

void read_iloc(Bytes body, Meta& meta) {
  if (body.size() < 6) return;
  const unsigned version = body[0];
  const std::size_t offset_size = body[4] >> 4, length_size = body[4] & 15, base_size = body[5] >> 4;
  // libheif 1.15 takes the index width from version 2 on only.
  const std::size_t index_size = version > 1 ? body[5] & 15 : 0;
  const std::size_t id_bytes = version < 2 ? 2 : 4;
  Fields f(body, 6);
  std::uint64_t count = 0;
  // libheif refuses more than 20,000 items, or 32 extents per item, and
  // reads a count of 2^31 or more as negative: as none.
  if (!f.read(id_bytes, count) || count > 20000) return;
  for (; count > 0; --count) {
    Item entry;
    std::uint64_t id = 0, method = 0, skip = 0, extents = 0;
    if (!f.read(id_bytes, id)) return;
    if (version >= 1 && !f.read(2, method)) return;
    if (!f.read(2, skip) || !f.read_4_or_8(base_size, entry.base) || !f.read(2, extents) || extents > 32) return;
    for (; extents > 0; --extents) {
      Extent e;
      std::uint64_t index = 0;
      if (!f.read_4_or_8(index_size, index) || !f.read_4_or_8(offset_size, e.offset) ||
          !f.read_4_or_8(length_size, e.length))
        return;
      entry.extents.push_back(e);
    }
    Item& item = meta.items[static_cast<std::uint32_t>(id)];
    if (item.located) continue;  // libheif uses an ID's first entry
    item.located = true;
    item.method = static_cast<unsigned>(method & 15);
    item.base = entry.base;
    item.extents = std::move(entry.extents);
  }
}

void read_ipma(Bytes body, Meta& meta) {
  if (body.size() < 4) return;
  const bool wide_id = body[0] >= 1, wide_index = (body[3] & 1) != 0;
  Fields f(body, 4);
  std::uint64_t entries = 0;
  if (!f.read(4, entries) || entries >= std::uint64_t{1} << 31) return;  // a negative count reads none
  for (; entries > 0 && !f.at_end(); --entries) {
    std::uint64_t id = 0, count = 0;
    if (!f.read(wide_id ? 4 : 2, id) || !f.read(1, count)) return;
    std::vector<std::uint32_t> indices;
    for (; count > 0; --count) {
      std::uint64_t index = 0;
      if (!f.read(wide_index ? 2 : 1, index)) return;
      indices.push_back(static_cast<std::uint32_t>(index & (wide_index ? 0x7fffu : 0x7fu)));
    }
    Item& item = meta.items[static_cast<std::uint32_t>(id)];
    if (item.associated) continue;  // libheif uses an ID's first entry of all ipma boxes
    item.associated = true;
    item.properties = std::move(indices);
  }
}

// libheif reads the references one after another through the iref's body,
// not box by box: each one's header only names its kind.
void read_iref(Bytes body, Meta& meta) {
  if (body.size() < 4) return;
  const std::size_t id_bytes = body[0] == 0 ? 2 : 4;
  Fields f(body, 4);
  while (!f.at_end()) {
    const std::size_t head = f.offset();
    std::uint64_t size = 0, type = 0, from = 0, count = 0;
    if (!f.read(4, size) || !f.read(4, type)) return;
    Reference ref;
    ref.type = std::string_view(reinterpret_cast<const char*>(body.data() + head + 4), 4);
    if (size == 1 && !f.read(8, size)) return;
    if (ref.type == "uuid") {
      std::uint64_t skip = 0;
      if (!f.read(8, skip) || !f.read(8, skip)) return;
    }
    if (!f.read(id_bytes, from) || !f.read(2, count)) return;
    ref.from = static_cast<std::uint32_t>(from);
    for (std::uint64_t i = 0; i < count && !f.at_end(); ++i) {
      std::uint64_t to = 0;
      if (!f.read(id_bytes, to)) break;
      ref.to.push_back(static_cast<std::uint32_t>(to));
    }
    meta.references.push_back(std::move(ref));
  }
}

Meta read_meta(Bytes file, Bytes body) {
  Meta meta;
  if (body.size() < 4) return meta;
  Bytes children = body.subspan(4);  // version and flags
  bool seen_iinf = false, seen_iloc = false, seen_iprp = false, seen_pitm = false, seen_iref = false;
  Bytes iinf;
  std::vector<Bytes> ipmas;
  for (;;) {
    const Bytes at = children;
    std::string_view type;
    Bytes child;
    if (!next_box(children, type, child)) break;
    if (type == "iinf" && !seen_iinf) iinf = child, seen_iinf = true;
    if (type == "iloc" && !seen_iloc) read_iloc(child, meta), seen_iloc = true;
    if (type == "iref" && !seen_iref) read_iref(child, meta), seen_iref = true;
    if (type == "pitm" && !seen_pitm) {
      seen_pitm = true;
      Fields f(child, 4);
      std::uint64_t id = 0;
      if (child.size() >= 4 && f.read(child[0] == 0 ? 2 : 4, id)) meta.primary = static_cast<std::uint32_t>(id);
    }
    if (type == "idat" && !meta.has_idat) {
      meta.has_idat = true;
      meta.idat_start = static_cast<std::size_t>(child.data() - file.data());
      const std::uint64_t declared = iso::big_endian(at, 0, 4);
      meta.idat_box_size = declared == 1 ? iso::big_endian(at, 8, 8) : declared;
    }
    if (type != "iprp" || seen_iprp) continue;
    seen_iprp = true;
    bool seen_ipco = false;
    for (Bytes boxes = child; next_box(boxes, type, child);) {
      if (type == "ipma") ipmas.push_back(child);
      if (type != "ipco" || seen_ipco) continue;
      seen_ipco = true;
      for (Bytes rest = child;;) {
        const Bytes before = rest;
        std::string_view kind;
        Bytes property;
        if (!next_box(rest, kind, property)) break;
        meta.properties.push_back(before.first(before.size() - rest.size()));
      }
    }
  }
  // The item types first, so that an iloc or ipma entry cannot stand in for an infe.
  read_iinf(iinf, meta);
  for (Bytes ipma : ipmas) read_ipma(ipma, meta);
  return meta;
}

}  // namespace

bool refers_to_missing_image(const Meta& meta) {
  const auto is_image = [&](std::uint32_t id) {
    const auto it = meta.items.find(id);
    if (it == meta.items.end()) return false;
    const std::string_view t = it->second.type;
    return t == "hvc1" || t == "grid" || t == "iden" || t == "iovl" || t == "av01" || t == "vvc1";
  };
  for (const auto& [id, item] : meta.items) {
    if (item.type != "grid" && item.type != "iden" && item.type != "iovl") continue;
    // libheif takes the first dimg reference from the item.
    for (const Reference& ref : meta.references) {
      if (ref.from != id || ref.type != "dimg") continue;
      for (std::uint32_t to : ref.to)
        if (!is_image(to)) return true;
      break;
    }
  }
  return false;
}

std::vector<Meta> read_metas(Bytes file) {
  std::vector<Meta> out;
  std::string_view type;
  Bytes body;
  for (Bytes rest = file; next_box(rest, type, body);)
    if (type == "meta") out.push_back(read_meta(file, body));
  return out;
}

std::optional<std::vector<std::uint8_t>> item_data(Bytes file, const Meta& meta, const Item& item) {
  if (!item.located) return std::nullopt;
  constexpr std::uint64_t max_file_pos = 0x007FFFFFFFFFFFFF;
  std::vector<std::uint8_t> out;
  for (const Extent& e : item.extents) {
    if (item.method == 0) {
      if (e.offset > max_file_pos || item.base > max_file_pos || e.length > max_file_pos ||
          e.offset + item.base + e.length > file.size())
        return std::nullopt;
      const auto from = file.subspan(static_cast<std::size_t>(e.offset + item.base), static_cast<std::size_t>(e.length));
      out.insert(out.end(), from.begin(), from.end());
    } else if (item.method == 1) {
      if (!meta.has_idat) return std::nullopt;
      // libheif bounds an idat read by the idat box's whole size, header
      // included, and goes on without the extent when it fails.
      const std::uint64_t start = e.offset + item.base, size = meta.idat_box_size;
      if (start > meta.idat_start + size || e.length > size || start + e.length > size ||
          meta.idat_start + start + e.length > file.size())
        continue;
      const auto from = file.subspan(static_cast<std::size_t>(meta.idat_start + start), static_cast<std::size_t>(e.length));
      out.insert(out.end(), from.begin(), from.end());
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<Bytes> property(const Meta& meta, const Item& item, std::string_view kind) {
  if (!item.associated) return std::nullopt;
  std::optional<Bytes> found;
  for (std::uint32_t index : item.properties) {
    if (index > meta.properties.size()) return std::nullopt;  // libheif fails the lookup
    if (index == 0 || found) continue;
    Bytes box = meta.properties[index - 1], body;
    std::string_view type;
    if (next_box(box, type, body) && type == kind) found = body;
  }
  return found;
}

}  // namespace qb::heif
