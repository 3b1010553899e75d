#pragma once

// The part of an import that runs ahead of each source's turn, on the
// worker pool: everything here reads sources and writes staging files only.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/result.h"
#include "storage/staging.h"

// Internal to the import.
namespace qb::importing {

// The file name a path ends in, by the platform's component rules: repeated
// and trailing separators and a "." after the first component do not count
// ("Media/a.jpg/" and "Media/a.jpg/." name a.jpg). None for a root, ".." or a
// lone ".".
std::optional<std::string_view> last_component(std::string_view path);

// A source that passed the checks before the known-photo test.
struct Checked {
  std::string name;
  std::string digest;
};

// Lets at most a fixed number of whole decodes run at once.
class DecodeBudget {
 public:
  explicit DecodeBudget(unsigned slots) : free_(slots) {}
  void acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned free_;
};

// How many whole decodes one import may run at once on this machine.
unsigned whole_decode_slots();

// A photo that is not an asset yet, measured, recognised and copied into a
// staging file. The copy's own failure waits in `staged`: it only counts when
// the destination turns out to be free, as with copy_new.
struct NewPhoto {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string file_name;
  Result<StagingFile> staged;
};

// Every pixel is decoded to prove the photo readable, but only its size is
// kept; a photo that must be decoded whole waits for a slot of the budget.
Result<NewPhoto> prepare_new_photo(const std::filesystem::path& media, const std::string& source, const Checked& checked,
                                   DecodeBudget& budget);

// What was worked out for one source ahead of its turn. `photo` is absent
// when the source looked like a photo the project holds or an earlier source
// repeated; its turn then works out whatever it still needs itself.
// An exception is kept with the step that threw it, so that it reaches the
// caller only if that step is one the source's turn would have taken.
struct Ahead {
  Result<Checked> checked;
  std::exception_ptr checking_threw;
  std::optional<Result<NewPhoto>> photo;
  std::exception_ptr preparing_threw;
};

// What the workers share. Only `claims` changes while they run.
struct Lookahead {
  const std::vector<std::string>& sources;
  const std::filesystem::path& media;
  std::unordered_set<std::string> known;  // asset ids before the call
  DecodeBudget budget;
  std::vector<Ahead> ahead;
  std::mutex mutex;
  std::unordered_map<std::string, std::size_t> claims;  // digest -> earliest source seen with it

  // False when an earlier source has the same digest: by this source's turn
  // that one is an asset, so there is nothing new to prepare.
  bool claim(const std::string& digest, std::size_t i);
};

// Works out what it can for source i ahead of its turn; never throws.
void work_ahead(Lookahead& look, std::size_t i);

}  // namespace qb::importing
