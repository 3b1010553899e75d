/*
 * Computes SHA-256 digests of files, descriptors and text, derives preview file names from such a
 * digest, and loads preview files within a size bound. The hashing functions share one path: start
 * a context, feed it bytes, finish it as hex. A preview's name is the digest of a key built from
 * the photo's path, its metadata and its recorded dimensions, so a change in one of these leads to
 * another file name. File access goes through the fs wrappers, whose negative answers become error
 * texts here, a cancelled read among them.
 */
#include "storage/digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include "storage/fs.h"

namespace qb {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// The high half of each byte comes first: 0x0f becomes "0f", so leading zeros stay and the text is
// twice the digest's length.
std::string hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

// The context frees itself through CtxFree, also when initialisation fails after the allocation
// succeeded.
Result<Ctx> sha256_start() {
  Ctx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 is not available");
  }
  return ctx;
}

// Finishing ends the context's use: it must be started again before it can take more data.
std::string sha256_finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  return hex(digest, size);
}

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path) {
  int fd = fs::open_read(path);
  if (fd < 0) return fail("Cannot open image: " + fs::error_text(fd));
  // Takes ownership only after the error check, and closes the descriptor on each way out, while
  // hash_open_file leaves closing to its caller.
  fs::UniqueFd file(fd);
  return hash_open_file(file.get());
}

Result<std::string> hash_text(std::string_view text) {
  auto ctx = sha256_start();
  if (!ctx) return fail(ctx.error());
  EVP_DigestUpdate(ctx->get(), text.data(), text.size());
  return sha256_finish(ctx->get());
}

Result<std::string> hash_open_file(int fd) {
  auto ctx = sha256_start();
  if (!ctx) return fail(ctx.error());
  auto buffer = std::make_unique<unsigned char[]>(kChunk);
  for (;;) {
    // A read may return fewer bytes than asked for, so only 0 means the end, and just the n bytes
    // received are hashed.
    ssize_t n = fs::read_some(fd, buffer.get(), kChunk);
    if (n < 0) return fail("Cannot read image: " + fs::error_text(static_cast<int>(n)));
    if (n == 0) break;
    EVP_DigestUpdate(ctx->get(), buffer.get(), static_cast<std::size_t>(n));
  }
  return sha256_finish(ctx->get());
}

Result<std::string> preview_name(std::string_view relative, const std::filesystem::path& media_file,
                                 std::uint32_t width, std::uint32_t height) {
  fs::Info info;
  // Follows links, so a linked photo is keyed by the size and time of the file it points to.
  int rc = fs::inspect_target(media_file, &info);
  if (rc != 0) return fail("Cannot inspect image: " + fs::error_text(rc));
  return preview_name(relative, info, width, height);
}

Result<std::string> preview_name(std::string_view relative, const fs::Info& info, std::uint32_t width,
                                 std::uint32_t height) {
  // POSIX always reports a modification time, so the "unavailable" case of
  // other platforms cannot arise here.
  if (info.mtime_sec < 0) {
    return fail("Invalid image modification time: the time lies before 1970-01-01 00:00:00 UTC");
  }
  // v3: pixels are read through the photo's colour profile, so a preview
  // made before shows other colours than the photo now has.
  std::string key = "v3";
  // The NUL separators keep neighbouring fields apart: without them, width 12 with height 3 and
  // width 1 with height 23 would both add "123". The order and form of the fields decide the name,
  // so changing either makes existing previews unfindable.
  key += '\0';
  key += relative;
  for (std::uint64_t number : {info.size, static_cast<std::uint64_t>(info.mtime_sec),
                               static_cast<std::uint64_t>(info.mtime_nsec), std::uint64_t{width},
                               std::uint64_t{height}}) {
    key += '\0';
    key += std::to_string(number);
  }
  auto ctx = sha256_start();
  if (!ctx) return fail(ctx.error());
  EVP_DigestUpdate(ctx->get(), key.data(), key.size());
  return sha256_finish(ctx->get()) + ".png";
}

namespace {

using PreviewBytes = std::optional<std::vector<std::uint8_t>>;

// Reads an opened preview whole, but never more than the bound.
Result<PreviewBytes> read_opened(int fd, const fs::Info& info, const std::string& shown) {
  // Checked before the reserve, so the reported size cannot ask for more than 16 MiB of memory.
  if (info.size > kMaxPreviewBytes)
    return fail("Cannot read preview " + shown + ": the file is larger than 16 MiB");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(info.size));
  auto buffer = std::make_unique<unsigned char[]>(kChunk);
  for (;;) {
    ssize_t n = fs::read_some(fd, buffer.get(), kChunk);
    if (n < 0) return fail("Cannot read preview " + shown + ": " + fs::error_text(static_cast<int>(n)));
    if (n == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxPreviewBytes)
      return fail("Cannot read preview " + shown + ": the file is larger than 16 MiB");
    bytes.insert(bytes.end(), buffer.get(), buffer.get() + n);
  }
  // An empty file gives an engaged optional holding no bytes, which callers can tell from the
  // std::nullopt of a missing one.
  return PreviewBytes(std::move(bytes));
}

}  // namespace

Result<PreviewBytes> read_preview(const std::filesystem::path& path) {
  fs::Info info;
  int rc = fs::inspect(path, &info);
  // Only a missing name counts as no preview. Other failures, such as a path leading through a
  // regular file (-ENOTDIR), are errors.
  if (rc == -ENOENT) return PreviewBytes();
  if (rc != 0) return fail("Cannot inspect preview " + path.string() + ": " + fs::error_text(rc));
  if (info.kind != fs::Kind::regular) return fail("Preview is not a regular file: " + path.string());
  int fd = fs::open_read(path);
  if (fd < 0) return fail("Cannot read preview " + path.string() + ": " + fs::error_text(fd));
  fs::UniqueFd file(fd);
  return read_opened(file.get(), info, path.string());
}

Result<PreviewBytes> read_preview(const OpenFolder& folder, const std::string& name) {
  const std::string shown = (folder.path / name).string();
  fs::Info info;
  int rc = fs::inspect_at(folder.fd.get(), name, &info);
  if (rc == -ENOENT) return PreviewBytes();
  if (rc != 0) return fail("Cannot inspect preview " + shown + ": " + fs::error_text(rc));
  if (info.kind != fs::Kind::regular) return fail("Preview is not a regular file: " + shown);
  int fd = fs::open_read_at(folder.fd.get(), name);
  // The name may have become a symbolic link since it was inspected; the open refuses it, and it
  // is reported as it would have been above.
  if (fd == -ELOOP) return fail("Preview is not a regular file: " + shown);
  if (fd < 0) return fail("Cannot read preview " + shown + ": " + fs::error_text(fd));
  fs::UniqueFd file(fd);
  // Kind and size are taken again from the descriptor, because the name could have been given to
  // another file between the inspection and the open. What is checked here is the file that is
  // then read.
  rc = fs::inspect_fd(file.get(), &info);
  if (rc != 0) return fail("Cannot inspect preview " + shown + ": " + fs::error_text(rc));
  if (info.kind != fs::Kind::regular) return fail("Preview is not a regular file: " + shown);
  return read_opened(file.get(), info, shown);
}

}  // namespace qb
