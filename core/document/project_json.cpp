/*
 * Converts a Project to and from JSON. The Fields tables say which keys a record has and which
 * member takes each one; read_object applies them to file text through FileIn, and decode_object
 * applies them to a parsed value through ValueIn. Records nest through list(), which calls back
 * into the object function for each element. Reading stops at the first error, and the half-filled
 * project is dropped. Writing does not use the tables: the write functions spell the keys out
 * again on a Writer, whose indent alone separates the two forms, so a new field must be added in
 * both places.
 */
#include "document/project_json.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "document/json_reader.h"
#include "document/json_text.h"
#include "document/json_value.h"

namespace qb {
namespace {

using nlohmann::json;

// The fields of each record in writing order, and how each is read. `In`
// is either a position in file text or an already parsed value, so both
// forms share one definition of the records.
template <class T>
struct Fields;

// The position of a name in `names` is the case number in `read`, so the two must change together:
// "path" is at index 2 and case 2 fills a.path. The last field is served by default, and callers
// pass only indexes below names.size().
template <>
struct Fields<Asset> {
  static constexpr std::array<std::string_view, 5> names{"id", "name", "path", "width", "height"};
  static constexpr std::string_view optional{};
  template <class In>
  static Result<void> read(In& in, Asset& a, std::size_t field) {
    switch (field) {
      case 0: return in.text(a.id);
      case 1: return in.text(a.name);
      case 2: return in.text(a.path);
      case 3: return in.u32(a.width);
      default: return in.u32(a.height);
    }
  }
};

template <>
struct Fields<Slot> {
  static constexpr std::array<std::string_view, 11> names{"id",       "assetId", "x",    "y",    "w",     "h",
                                                          "rotation", "zoom",    "panX", "panY", "locked"};
  // An absent "assetId" means an empty slot, the same as null.
  static constexpr std::string_view optional{"assetId"};
  template <class In>
  static Result<void> read(In& in, Slot& s, std::size_t field) {
    switch (field) {
      case 0: return in.text(s.id);
      case 1: return in.text_or_null(s.asset_id);
      case 2: return in.f64(s.x);
      case 3: return in.f64(s.y);
      case 4: return in.f64(s.w);
      case 5: return in.f64(s.h);
      case 6: return in.f64(s.rotation);
      case 7: return in.f64(s.zoom);
      case 8: return in.f64(s.pan_x);
      case 9: return in.f64(s.pan_y);
      default: return in.boolean(s.locked);
    }
  }
};

template <>
struct Fields<Layout> {
  static constexpr std::array<std::string_view, 8> names{"id",       "name",     "pieces",      "widthCm",
                                                         "heightCm", "borderMm", "borderColor", "slots"};
  // No key here equals the empty default, so a layout lacking one of its fields is refused.
  static constexpr std::string_view optional{};
  template <class In>
  static Result<void> read(In& in, Layout& l, std::size_t field) {
    switch (field) {
      case 0: return in.text(l.id);
      case 1: return in.text(l.name);
      case 2: return in.u32(l.pieces);
      case 3: return in.f64(l.width_cm);
      case 4: return in.f64(l.height_cm);
      case 5: return in.f64(l.border_mm);
      case 6: return in.text(l.border_color);
      default: return in.list(l.slots);
    }
  }
};

template <>
struct Fields<Project> {
  static constexpr std::array<std::string_view, 3> names{"version", "assets", "layouts"};
  static constexpr std::string_view optional{};
  template <class In>
  static Result<void> read(In& in, Project& p, std::size_t field) {
    switch (field) {
      case 0: return in.u32(p.version);
      case 1: return in.list(p.assets);
      default: return in.list(p.layouts);
    }
  }
};

// Gives names.size() for a key that names no field, which read_object takes as unknown. For an
// Asset "height" gives 4 and "notes" gives 5.
template <class T>
std::size_t field_index(std::string_view key) {
  const auto& names = Fields<T>::names;
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), key) - names.begin());
}

std::unexpected<std::string> missing_field(std::string_view key) {
  return fail("missing field `" + std::string(key) + "`");
}

// ---- File form: read in document order from the text, with positions.

template <class T>
Result<void> read_object(JsonReader& reader, int open, T& record);

class FileIn {
 public:
  // `open` counts the containers around the value about to be read.
  FileIn(JsonReader& reader, int open) : reader_(reader), open_(open) {}

  Result<void> text(std::string& out) { return store(reader_.read_string(), out); }
  Result<void> text_or_null(std::optional<std::string>& out) { return store(reader_.read_string_or_null(), out); }
  Result<void> u32(std::uint32_t& out) { return store(reader_.read_u32(), out); }
  Result<void> f64(double& out) { return store(reader_.read_f64(), out); }
  Result<void> boolean(bool& out) { return store(reader_.read_bool(), out); }

  // The array is one more container around its elements, hence open_ + 1 below. For a project's
  // assets the root makes open_ 1, so an asset is read with 2 and its fields with 3.
  template <class T>
  Result<void> list(std::vector<T>& out) {
    if (auto ok = reader_.begin_array("an array"); !ok) return ok;
    for (bool first = true;; first = false) {
      auto more = reader_.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      // A fresh item per element, so a slot without "assetId" keeps the empty default rather than
      // the previous slot's asset.
      T item;
      if (auto ok = read_object(reader_, open_ + 1, item); !ok) return ok;
      out.push_back(std::move(item));
    }
  }

 private:
  // Writes to `out` only on success; on failure the member keeps what it had and the reader's
  // message goes up unchanged.
  template <class V, class Out>
  static Result<void> store(Result<V> value, Out& out) {
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
    return {};
  }

  JsonReader& reader_;
  int open_;
};

template <class T>
Result<void> read_object(JsonReader& reader, int open, T& record) {
  constexpr std::size_t kCount = Fields<T>::names.size();
  if (auto ok = reader.begin_object("an object"); !ok) return ok;
  std::array<bool, kCount> seen{};
  // Keys of no field are remembered too: a repeat of any key in a record is an error.
  std::unordered_set<std::string> others;
  for (bool first = true;; first = false) {
    auto key = reader.next_key(first);
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    const std::size_t field = field_index<T>((*key)->name);
    // Both branches record the key and tell whether it was already there: exchange returns the old
    // flag, and insert().second is false for a key already in the set.
    const bool repeated = field < kCount ? std::exchange(seen[field], true) : !others.insert((*key)->name).second;
    // Checked before the value is read, so the error points at the second key even if its value is
    // faulty as well.
    if (repeated) return reader.error_at("duplicate field `" + (*key)->name + "`", (*key)->offset);
    FileIn in(reader, open + 1);
    // The value of an unknown key must still be consumed, or the next call of next_key would start
    // at that value.
    auto ok = field < kCount ? Fields<T>::read(in, record, field) : reader.skip_value(open + 1);
    if (!ok) return ok;
  }
  // Runs only after the closing brace, so a fault in a present value wins over a missing field. Of
  // several missing fields the first in `names` is reported, at the brace.
  for (std::size_t field = 0; field < kCount; ++field) {
    if (!seen[field] && Fields<T>::names[field] != Fields<T>::optional) {
      return reader.error_at(missing_field(Fields<T>::names[field]).error(), reader.last_close());
    }
  }
  return {};
}

// ---- Wire form: an already parsed value, looked up field by field.

template <class T>
Result<void> decode_object(const json& value, T& record);

class ValueIn {
 public:
  explicit ValueIn(const json& value) : value_(value) {}

  Result<void> text(std::string& out) {
    if (!value_.is_string()) return type_error("a string");
    out = value_.get_ref<const std::string&>();
    return {};
  }
  Result<void> text_or_null(std::optional<std::string>& out) {
    if (value_.is_null()) {
      out.reset();
      return {};
    }
    if (!value_.is_string()) return type_error("a string or null");
    out = value_.get_ref<const std::string&>();
    return {};
  }
  Result<void> u32(std::uint32_t& out) {
    auto value = json_unsigned(value_, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!value) return std::unexpected(value.error());
    out = static_cast<std::uint32_t>(*value);
    return {};
  }
  Result<void> f64(double& out) {
    // Integers count as numbers here, so 50 is read as 50.0; a number in quotes is refused.
    if (!value_.is_number()) return type_error("f64");
    out = value_.get<double>();
    return {};
  }
  Result<void> boolean(bool& out) {
    if (!value_.is_boolean()) return type_error("a boolean");
    out = value_.get<bool>();
    return {};
  }
  template <class T>
  Result<void> list(std::vector<T>& out) {
    if (!value_.is_array()) return type_error("an array");
    out.reserve(value_.size());
    for (const json& element : value_) {
      T item;
      if (auto ok = decode_object(element, item); !ok) return ok;
      out.push_back(std::move(item));
    }
    return {};
  }

 private:
  std::unexpected<std::string> type_error(std::string_view expected) const {
    return json_type_error(value_, expected);
  }

  const json& value_;
};

// Looks up the names of the table rather than walking the object, so unknown keys are never
// visited and need no skipping. With several faulty values the first in table order is reported,
// where the file form reports the first in the text.
template <class T>
Result<void> decode_object(const json& value, T& record) {
  const auto& names = Fields<T>::names;
  if (!value.is_object()) return json_type_error(value, "an object");
  // Present fields are checked before absent ones, as when reading text:
  // a missing field can only be noticed once the whole object is read.
  for (std::size_t field = 0; field < names.size(); ++field) {
    const auto member = value.find(std::string(names[field]));
    if (member == value.end()) continue;
    ValueIn in(*member);
    if (auto ok = Fields<T>::read(in, record, field); !ok) return ok;
  }
  for (const std::string_view name : names) {
    if (name != Fields<T>::optional && !value.contains(std::string(name))) return missing_field(name);
  }
  return {};
}

// ---- Writing both forms.

class Writer {
 public:
  // An indent of 0 gives the compact form: no line breaks and no space after the colon.
  explicit Writer(int indent) : indent_(indent) {}

  void open(char bracket) {
    out_.push_back(bracket);
    ++level_;
    empty_ = true;
  }
  // The level drops before the line break so that the bracket lines up with the line that opened
  // the container. An empty container gets no break and comes out as `[]`. Clearing empty_
  // afterwards speaks for the enclosing container, which now holds at least this value.
  void close(char bracket) {
    --level_;
    if (!empty_) newline();
    out_.push_back(bracket);
    empty_ = false;
  }
  void key(std::string_view name) {
    element();
    append_json_string(out_, name);
    out_ += indent_ > 0 ? ": " : ":";
  }
  // Must come before each value of a list, as key() does for a member of an object; commas are
  // written here alone.
  void element() {
    if (!empty_) out_.push_back(',');
    newline();
    empty_ = false;
  }
  void text(std::string_view s) { append_json_string(out_, s); }
  void u32(std::uint32_t n) { out_ += std::to_string(n); }
  void f64(double d) { append_json_double(out_, d); }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void null() { out_ += "null"; }
  std::string take() { return std::move(out_); }

 private:
  void newline() {
    if (indent_ == 0) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(level_ * indent_), ' ');
  }

  std::string out_;
  int indent_;
  int level_ = 0;
  // Whether the innermost open container has no element yet. One flag is enough for nested
  // containers, because opening sets it and closing clears it.
  bool empty_ = true;
};

template <class T, class WriteItem>
void write_list(Writer& w, const std::vector<T>& items, WriteItem write_item) {
  w.open('[');
  for (const T& item : items) {
    w.element();
    write_item(w, item);
  }
  w.close(']');
}

void write_asset(Writer& w, const Asset& a) {
  w.open('{');
  w.key("id"); w.text(a.id);
  w.key("name"); w.text(a.name);
  w.key("path"); w.text(a.path);
  w.key("width"); w.u32(a.width);
  w.key("height"); w.u32(a.height);
  w.close('}');
}

void write_slot(Writer& w, const Slot& s) {
  w.open('{');
  w.key("id"); w.text(s.id);
  w.key("assetId");
  // An empty slot is written as null instead of leaving the key out, although reading accepts
  // both.
  if (s.asset_id) {
    w.text(*s.asset_id);
  } else {
    w.null();
  }
  w.key("x"); w.f64(s.x);
  w.key("y"); w.f64(s.y);
  w.key("w"); w.f64(s.w);
  w.key("h"); w.f64(s.h);
  w.key("rotation"); w.f64(s.rotation);
  w.key("zoom"); w.f64(s.zoom);
  w.key("panX"); w.f64(s.pan_x);
  w.key("panY"); w.f64(s.pan_y);
  w.key("locked"); w.boolean(s.locked);
  w.close('}');
}

void write_layout(Writer& w, const Layout& l) {
  w.open('{');
  w.key("id"); w.text(l.id);
  w.key("name"); w.text(l.name);
  w.key("pieces"); w.u32(l.pieces);
  w.key("widthCm"); w.f64(l.width_cm);
  w.key("heightCm"); w.f64(l.height_cm);
  w.key("borderMm"); w.f64(l.border_mm);
  w.key("borderColor"); w.text(l.border_color);
  w.key("slots"); write_list(w, l.slots, write_slot);
  w.close('}');
}

std::string encode(const Project& p, int indent) {
  Writer w(indent);
  w.open('{');
  w.key("version"); w.u32(p.version);
  w.key("assets"); write_list(w, p.assets, write_asset);
  w.key("layouts"); write_list(w, p.layouts, write_layout);
  w.close('}');
  return w.take();
}

}  // namespace

Result<Project> decode_project_file(std::string_view bytes) {
  JsonReader reader(bytes);
  Project project;
  if (auto ok = reader.begin_document(); !ok) return std::unexpected(ok.error());
  if (auto ok = read_object(reader, 0, project); !ok) return std::unexpected(ok.error());
  // The root object may end before the text does; anything but whitespace after it is an error.
  if (auto ok = reader.end_document(); !ok) return std::unexpected(ok.error());
  return project;
}

Result<Project> decode_project_value(const json& value) {
  Project project;
  if (auto ok = decode_object(value, project); !ok) return std::unexpected(ok.error());
  return project;
}

std::string encode_project_file(const Project& project) { return encode(project, 2); }

std::string encode_project_wire(const Project& project) { return encode(project, 0); }

}  // namespace qb
