#include "dump/model_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dump/file_replacement.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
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
  // Read as it comes, in parts: memory is asked for the bytes that are there.
  std::vector<uint8_t> bytes;
  constexpr size_t kPart = size_t{1} << 22;
  for (;;) {
    const size_t at = bytes.size();
    bytes.resize(at + kPart);
    const size_t got = std::fread(bytes.data() + at, 1, kPart, stream);
    bytes.resize(at + got);
    if (got < kPart) break;
  }
  const bool failed = std::ferror(stream) != 0;
  std::fclose(stream);
  if (failed) throw ReadError(path, "could not be read");
  return bytes;
}

}  // namespace tarvic
