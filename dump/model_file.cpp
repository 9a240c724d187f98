// Sizes and stat of files beyond 2 GB on 32-bit systems too.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif

#include "dump/model_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/sizes.h"
#include "dump/file_replacement.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tarvic {

namespace {

std::string reason(int error) { return std::strerror(error); }

#if defined(_WIN32)

// Whether something exists at path, and whether it is a regular file.
bool exists(const std::string& path, bool& regular) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  return true;
}

#else

bool exists(const std::string& path, bool& regular) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  regular = S_ISREG(status.st_mode);
  return true;
}

#endif

// The size of an open file, in bytes (a 32-bit build's too, beyond 4 GB).
bool sizeOf(std::FILE* stream, uint64_t& size) {
#if defined(_WIN32)
  struct _stat64 status;
  if (_fstat64(_fileno(stream), &status) != 0) return false;
#else
  struct stat status;
  if (fstat(fileno(stream), &status) != 0) return false;
#endif
  size = static_cast<uint64_t>(status.st_size);
  return true;
}

}  // namespace

void saveModel(const SerializedModel& model, const std::string& path) {
  FileReplacement file(path);
  std::ostream& out = file.out();
  const auto put = [&out](const std::vector<uint8_t>& part) {
    out.write(reinterpret_cast<const char*>(part.data()),
              static_cast<std::streamsize>(part.size()));
  };
  put(model.head);
  put(model.userBytes);
  for (const auto& block : model.blocks) put(block);
  put(model.tail);
  file.commit();
}

std::vector<uint8_t> readModelFile(const std::string& path) {
  bool regular = false;
  if (!exists(path, regular)) throw ReadError(path, "does not exist");
  if (!regular) throw ReadError(path, "is no regular file");
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) throw ReadError(path, "cannot be opened (" + reason(errno) + ")");
  struct Closer {
    std::FILE* stream;
    ~Closer() { std::fclose(stream); }
  } closer{stream};
  uint64_t size = 0;
  if (!sizeOf(stream, size)) throw ReadError(path, "could not be read");
  // The head first, checked, so that the rest is read only where the head accounts for it.
  std::vector<uint8_t> bytes;
  const auto readTo = [&](uint64_t end) {
    const size_t at = bytes.size();
    if (end <= at) return;  // a head shorter than the newest header's start
    bytes.resize(static_cast<size_t>(end));
    if (std::fread(bytes.data() + at, 1, bytes.size() - at, stream) != bytes.size() - at) {
      throw ReadError(path, std::ferror(stream) != 0 ? "could not be read" : "changed while read");
    }
  };
  readTo(std::min<uint64_t>(size, kModelHeadStart));
  const uint64_t headEnd = modelHeadSize(bytes.data(), size);
  requireMemory(headEnd, "The model's tree table");
  readTo(headEnd);
  checkModelHead(bytes.data(), size);
  requireMemory(size, "The model's bytes");
  readTo(size);
  if (std::fgetc(stream) != EOF) throw ReadError(path, "changed while read");
  return bytes;
}

}  // namespace tarvic
