/*
 * Outgoing values fill a table from shown text to original bytes, and the arguments of later calls
 * are looked up in it by whole string. A name comes back only if to_page showed it first and the
 * table has not been emptied since.
 */
#include "app/page_paths.h"

#include "app/dispatch_args.h"
#include "common/utf8.h"

namespace qb {

using nlohmann::json;

namespace {

template <typename Visit>
void each_string(json& value, const Visit& visit) {
  if (value.is_string()) return visit(value.get_ref<std::string&>());
  if (value.is_array() || value.is_object()) {
    for (auto& element : value) each_string(element, visit);
  }
}

}  // namespace

void PagePaths::remember(const std::string& bytes, const std::string& shown) {
  // Checked before the insert, so a full table is emptied even when this name is already in it.
  if (real_.size() >= kMaxNames) real_.clear();
  // Names with the same shown text, such as a\xff and a\xfe, share one entry; the later one wins.
  real_[shown] = bytes;
}

json PagePaths::to_page(const json& value) {
  json out = value;
  each_string(out, [&](std::string& text) {
    if (is_valid_utf8(text)) return;
    std::string shown = utf8_lossy(text);
    remember(text, shown);
    text = std::move(shown);
  });
  return out;
}

void PagePaths::from_page(json& value) const {
  if (real_.empty()) return;
  each_string(value, [&](std::string& text) {
    if (text.find(kReplacementCharacter) == std::string::npos) return;
    if (const auto it = real_.find(text); it != real_.end()) text = it->second;
  });
}

Result<PreparedCall> prepare_page_call(std::string_view command, std::string_view args_json,
                                       const ChannelResolver& channels, const PagePaths& paths) {
  if (paths.empty() || args_json.find(kReplacementCharacter) == std::string_view::npos) {
    return prepare_call(command, args_json, channels);
  }
  auto args = parse_call_args(command, args_json);
  // Unreadable arguments get the dispatcher's own message.
  if (!args) return prepare_call(command, args_json, channels);
  // Restored after parsing, because the JSON parser rejects text that is not UTF-8.
  paths.from_page(*args);
  return prepare_parsed_call(command, *args, channels);
}

}  // namespace qb
