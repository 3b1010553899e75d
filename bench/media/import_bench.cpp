// Times importing a card's worth of generated 24-megapixel photos with one
// job and with every hardware thread, beside the floor: the steps an import
// cannot avoid (hash, full decode, copy with data sync, hash of the copy)
// spread over every hardware thread with no order to keep; then as many
// previews as threads, one after another and all at once. Each measurement
// runs in a child process of its own, so its peak memory is its own. Prints
// a Markdown table.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "media/import.h"
#include "media/preview.h"
#include "photo.h"
#include "storage/digest.h"

namespace stdfs = std::filesystem;
using bench::check;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPhotos = 100, kW = 6000, kH = 4000;

struct Measured {
  double seconds = 0;
  double peak_mib = 0;
};

// Runs `work` in a child process; the child answers the seconds it took.
Measured in_child(const std::function<void()>& work) {
  int fds[2];
  check(::pipe(fds) == 0, "pipe failed");
  const pid_t pid = ::fork();
  check(pid >= 0, "fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    const auto start = Clock::now();
    work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    check(::write(fds[1], &seconds, sizeof seconds) == sizeof seconds, "pipe write failed");
    ::_exit(0);
  }
  ::close(fds[1]);
  Measured m;
  const bool got = ::read(fds[0], &m.seconds, sizeof m.seconds) == sizeof m.seconds;
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  check(::wait4(pid, &status, 0, &usage) == pid, "wait failed");
  check(got && WIFEXITED(status) && WEXITSTATUS(status) == 0, "a measurement failed");
  m.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
  return m;
}

// Runs job(i) for every i below n on `threads` threads, in no order.
void parallel_for(unsigned threads, std::size_t n, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < n;) job(i);
    });
  for (auto& t : pool) t.join();
}

void import_all(const stdfs::path& folder, const std::vector<std::string>& sources, unsigned threads) {
  qb::Project project;
  project.layouts.push_back(qb::Layout{"l", "Puzzle", 500, 50.0, 35.0, 2.0, "#ffffff", {}});
  auto done = qb::import_with_progress(
      (folder / "album.quiltbox").string(), project, sources, std::nullopt,
      [](std::uint64_t, std::uint64_t, std::string_view) -> qb::Result<void> { return {}; },
      qb::ImportOptions{threads});
  check(done.has_value(), done ? "" : done.error());
  check(done->assets.size() == sources.size(), "not every photo was imported");
}

void floor_steps(const stdfs::path& folder, const std::vector<std::string>& sources, unsigned threads) {
  parallel_for(threads, sources.size(), [&](std::size_t i) {
    check(qb::hash_file(sources[i]).has_value(), "hash failed");
    bench::plain_decode(sources[i], false);
    const stdfs::path copy = folder / ("copy-" + std::to_string(i) + ".jpg");
    bench::plain_copy(sources[i], copy);
    check(qb::hash_file(copy).has_value(), "hash failed");
  });
}

// Asks for the previews of the first `count` photos of a project, all at once
// or one after another.
void previews(const std::string& project_file, std::size_t count, bool together) {
  auto one = [&](std::size_t i) {
    auto url = qb::thumbnail(project_file, "Media/p" + std::to_string(i) + ".jpg", kW, kH, true);
    check(url.has_value(), url ? "" : url.error());
  };
  if (together) {
    parallel_for(static_cast<unsigned>(count), count, one);
  } else {
    for (std::size_t i = 0; i < count; ++i) one(i);
  }
}

}  // namespace

int main(int argc, char** argv) {
  check(argc == 2, "usage: import_bench WORK_DIR");
  const stdfs::path work = stdfs::absolute(argv[1]);
  stdfs::remove_all(work);
  stdfs::create_directories(work / "photos");
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

  // A camera's baseline photos, and the same pictures saved progressive,
  // which cannot be decoded row by row and so take the whole-decode budget.
  std::vector<std::string> sources, progressive;
  for (int i = 0; i < kPhotos; ++i) {
    sources.push_back((work / "photos" / ("card-" + std::to_string(i) + ".jpg")).string());
    progressive.push_back((work / "photos" / ("progressive-" + std::to_string(i) + ".jpg")).string());
  }
  in_child([&] {
    parallel_for(cores, 2 * sources.size(), [&](std::size_t k) {
      const std::size_t i = k / 2;
      bench::write_photo(k % 2 ? progressive[i] : sources[i], kW, kH, 5000u + static_cast<std::uint32_t>(i), k % 2);
    });
  });
  double bytes = 0;
  for (const auto& s : sources) bytes += static_cast<double>(stdfs::file_size(s));

  // The floor and the all-thread import alternate on the same warm files so
  // that both see the same machine; the fastest of three rounds counts.
  auto fresh = [&](const std::string& name) {
    const stdfs::path folder = work / name;
    stdfs::remove_all(folder);
    stdfs::create_directories(folder);
    return folder;
  };
  Measured floor{1e9, 0}, all{1e9, 0};
  for (int round = 0; round < 3; ++round) {
    const stdfs::path f = fresh("floor");
    const Measured fm = in_child([&] { floor_steps(f, sources, cores); });
    if (fm.seconds < floor.seconds) floor = fm;
    const stdfs::path a = fresh("all");
    const Measured am = in_child([&] { import_all(a, sources, 0); });
    if (am.seconds < all.seconds) all = am;
  }
  const stdfs::path o = fresh("one");
  const Measured one = in_child([&] { import_all(o, sources, 1); });
  const stdfs::path p = fresh("progressive");
  const Measured whole = in_child([&] { import_all(p, progressive, 0); });

  // As many previews as threads, asked one after another and all at once.
  const stdfs::path shown = fresh("previews");
  stdfs::create_directories(shown / "Media");
  for (unsigned i = 0; i < cores; ++i) stdfs::copy_file(sources[i], shown / "Media" / ("p" + std::to_string(i) + ".jpg"));
  const std::string shown_file = (shown / "album.quiltbox").string();
  Measured alone{1e9, 0}, together{1e9, 0};
  for (int round = 0; round < 3; ++round) {
    alone.seconds = std::min(alone.seconds, in_child([&] { previews(shown_file, cores, false); }).seconds);
    together.seconds = std::min(together.seconds, in_child([&] { previews(shown_file, cores, true); }).seconds);
  }

  std::printf("| measurement (%d photos of %d x %d, %.0f MB in all) | seconds | peak memory | target |\n", kPhotos,
              kW, kH, bytes / 1e6);
  std::printf("|---|---|---|---|\n");
  std::printf("| `import_with_progress`, one job | %.2f | %.0f MiB | |\n", one.seconds, one.peak_mib);
  std::printf("| `import_with_progress`, %u threads | %.2f | %.0f MiB | under 4 GiB + a few MiB per thread |\n",
              cores, all.seconds, all.peak_mib);
  std::printf("| floor: unavoidable steps on %u threads, in no order (decoding into one row) | %.2f | | |\n", cores,
              floor.seconds);
  std::printf("| one job / %u threads | %.1fx | | >= 6x |\n", cores, one.seconds / all.seconds);
  std::printf("| %u threads / floor | %.2fx | | <= 1.3x |\n", cores, all.seconds / floor.seconds);
  std::printf("| the same photos saved progressive, %u threads (at most %u whole decodes at once) | %.2f | %.0f MiB "
              "| under 4 GiB + a few MiB per thread |\n",
              cores, qb::kWholeDecodes, whole.seconds, whole.peak_mib);
  std::printf("| %u previews (`thumbnail` with regenerate), one after another | %.2f | | |\n", cores, alone.seconds);
  std::printf("| the same %u previews asked at once | %.2f | | |\n", cores, together.seconds);
  std::printf("| one after another / at once | %.1fx | | |\n", alone.seconds / together.seconds);
  stdfs::remove_all(work);
  return 0;
}
