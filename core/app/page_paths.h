#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "common/result.h"

namespace qb {

// File names handed to the page and back. The page holds text only, so a
// path whose bytes are not UTF-8 reaches it with U+FFFD in place of each
// broken sequence; this table keeps the bytes behind each such text, so that
// a call naming the text reaches the real file rather than a missing one.
class PagePaths {
 public:
  // The value as the page can hold it: each string that is not UTF-8 in its
  // shown form (utf8_lossy), remembered.
  nlohmann::json to_page(const nlohmann::json& value);

  // Each string the table knows back to the bytes it stands for.
  void from_page(nlohmann::json& value) const;

  bool empty() const { return real_.empty(); }

  // Names are forgotten beyond this many, oldest first in effect: the table
  // starts again rather than grow with every drop of a long session.
  static constexpr std::size_t kMaxNames = 4096;

 private:
  void remember(const std::string& bytes, const std::string& shown);

  std::unordered_map<std::string, std::string> real_;
};

// prepare_call for a call from the page, with the table's bytes restored in
// its arguments first. The same as prepare_call when the table has nothing
// the text could name.
Result<PreparedCall> prepare_page_call(std::string_view command, std::string_view args_json,
                                       const ChannelResolver& channels, const PagePaths& paths);

}  // namespace qb
