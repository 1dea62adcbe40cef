#include "engine/file_cache.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>

#include "table/stream_set.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

CacheResult FileCache_Load(const std::string& path, t_mem_handler** cache, std::uint64_t* size,
                           CacheObserver& observer) {
  *cache = nullptr;
  // Opening a FIFO or a device would block or never end; such files have no size.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  const bool exists = !ec && std::filesystem::exists(status);
  if (exists && !std::filesystem::is_regular_file(status) &&
      !std::filesystem::is_directory(status)) {
    return CacheResult::kNoSize;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return CacheResult::kNotFound;
  const std::int64_t bytes = GetFileSizeBytes(path);
  if (bytes < 0) return CacheResult::kNoSize;
  *size = static_cast<std::uint64_t>(bytes);
  if (!observer.Admit(*size)) return CacheResult::kRefused;
  if (!MemHandler_Allocate(cache, *size)) return CacheResult::kNoCache;
  const auto give_up = [&](CacheResult result) {
    MemHandler_Free(cache);
    return result;
  };
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kReadPieceBytes]);
  if (!buffer) return give_up(CacheResult::kNoReadBuffer);
  for (std::uint64_t done = 0; done < *size;) {
    const std::uint64_t n = std::min(kReadPieceBytes, *size - done);
    if (std::fread(buffer.get(), 1, n, file.get()) != n) return give_up(CacheResult::kShortRead);
    MemHandler_Transfer(*cache, done, buffer.get(), n, 1);
    done += n;
    observer.Progress(done, *size);
    if (observer.StopRequested()) return give_up(CacheResult::kStopped);
  }
  return CacheResult::kCached;
}
