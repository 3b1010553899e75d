#pragma once

// The item structure of a HEIF file (its meta box: iinf, iloc, idat, pitm,
// iref, ipco, ipma) read as libheif 1.15 reads it. The checks made before libheif
// allocates read the file through this one reader, so that they cannot
// disagree with each other, and follow libheif's reading where a file is
// ambiguous: the first infe of an item ID, the first iloc entry, the first
// child box of a kind except ipma (whose boxes are joined), iloc fields of
// 4 or 8 bytes only. Where a file is malformed libheif refuses it, so this
// reader only needs to be no stricter.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qb::heif {

using Bytes = std::span<const std::uint8_t>;

struct Extent {
  std::uint64_t offset = 0, length = 0;
};

struct Item {
  std::string_view type;  // empty for an infe before version 2
  bool located = false;   // has an iloc entry
  unsigned method = 0;    // 0: in the file, 1: in the idat
  std::uint64_t base = 0;
  std::vector<Extent> extents;
  bool associated = false;               // has an ipma entry
  std::vector<std::uint32_t> properties;  // ipco indices, from 1 (0: none)
};

// One reference box of the iref: from one item to others, of one kind.
struct Reference {
  std::string_view type;  // "dimg", "thmb", "auxl", ...
  std::uint32_t from = 0;
  std::vector<std::uint32_t> to;
};

// One top-level meta box.
struct Meta {
  std::map<std::uint32_t, Item> items;
  std::vector<Reference> references;  // the first iref's, in file order
  std::vector<Bytes> properties;  // the ipco's children, whole boxes, index 1 first
  std::optional<std::uint32_t> primary;
  bool has_idat = false;
  std::size_t idat_start = 0;      // where the idat's content begins in the file
  std::uint64_t idat_box_size = 0;  // as its header declares it (0: to the end)
};

// Every top-level meta box in file order. libheif takes the last one of
// those it read before a box it could not read, which only a full parse of
// every box tells, so a check looks at them all.
std::vector<Meta> read_metas(Bytes file);

// An item's bytes as libheif gathers them: its extents one after another,
// nothing for an idat extent libheif cannot read; no value where libheif
// fails to read the item at all.
std::optional<std::vector<std::uint8_t>> item_data(Bytes file, const Meta& meta, const Item& item);

// The images libheif would be asked to decode through a derived image (a
// grid's tiles, an overlay's layers, what an identity image shows) that are
// no image of the meta box: libheif 1.15 asserts that they are, and ends the
// program when one is not.
bool refers_to_missing_image(const Meta& meta);

// The body of the first property of `kind` associated with the item, as
// libheif looks it up; none also where libheif fails the lookup.
std::optional<Bytes> property(const Meta& meta, const Item& item, std::string_view kind);

}  // namespace qb::heif
