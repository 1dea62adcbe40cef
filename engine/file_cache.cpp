#include "engine/file_cache.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/system.h"
#include "table/stream_set.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::uint8_t* CacheObserver::AllocateChunk(std::size_t bytes) {
  return Memory_AllocateLarge(bytes);
}

namespace {

// Reads the pieces in order; `fill`, when given, learns of every piece.
CacheResult ReadPieces(std::FILE* file, t_mem_handler& cache, std::uint64_t size,
                       CacheObserver& observer, t_fill_state* fill,
                       const std::atomic<bool>* cancel) {
  for (std::uint64_t done = 0; done < size;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return CacheResult::kCached;
    // A piece never crosses a chunk: chunks are whole multiples of it.
    const std::uint64_t n = std::min(kReadPieceBytes, size - done);
    std::uint8_t* to = cache.chunks[done / kCacheChunkBytes].get() + done % kCacheChunkBytes;
    if (std::fread(to, 1, n, file) != n) return CacheResult::kShortRead;
    done += n;
    if (fill) fill->Publish(done);
    observer.Progress(done, size);
    if (observer.StopRequested()) return CacheResult::kStopped;
  }
  return CacheResult::kCached;
}

}  // namespace

CacheResult FileCache_Load(const std::string& path, t_mem_handler** cache, std::uint64_t* size,
                           CacheObserver& observer,
                           const std::function<int(const t_chunk_view&)>& analyse,
                           int* analysed) {
  *cache = nullptr;
  // Opening a FIFO or a device would block or never end; such files have no
  // size, and neither has a folder, which some systems open and others do not.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  const bool exists = !ec && std::filesystem::exists(status);
  if (exists && !std::filesystem::is_regular_file(status)) return CacheResult::kNoSize;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return CacheResult::kNotFound;
  const std::int64_t bytes = GetFileSizeBytes(path);
  if (bytes < 0) return CacheResult::kNoSize;
  *size = static_cast<std::uint64_t>(bytes);
  if (!observer.Admit(*size)) return CacheResult::kRefused;
  if (!MemHandler_Allocate(cache, *size,
                           [&observer](std::size_t n) { return observer.AllocateChunk(n); })) {
    return CacheResult::kNoCache;
  }

  CacheResult result = CacheResult::kCached;
  if (!analyse) {
    result = ReadPieces(file.get(), **cache, *size, observer, nullptr, nullptr);
  } else {
    // The analysis of what is read runs beside the reading, on the other core.
    t_fill_state fill;
    std::atomic<bool> cancel{false};
    std::thread reader;
    try {
      reader = std::thread([&] {
        result = ReadPieces(file.get(), **cache, *size, observer, &fill, &cancel);
        fill.End();
      });
    } catch (const std::system_error&) {
      result = ReadPieces(file.get(), **cache, *size, observer, &fill, nullptr);
    }
    t_chunk_view view = (*cache)->View();
    if (reader.joinable()) {
      // A reading that ends early shows in the view: the analysis stops.
      view.filling = &fill;
      *analysed = analyse(view);
      if (*analysed == 0) cancel.store(true, std::memory_order_relaxed);
      reader.join();
    } else if (result == CacheResult::kCached) {
      *analysed = analyse(view);
    }
  }
  if (result != CacheResult::kCached) MemHandler_Free(cache);
  return result;
}
