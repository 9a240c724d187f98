/*
 * Saves a serialized model to disk and reads model bytes back whole. A save resolves the target,
 * creates a new temporary file beside it, writes the parts in order, flushes and closes it, and
 * only then renames it over the target. That order matters: renamed earlier, an incomplete file
 * could stand under the target's name after a crash. The Windows and POSIX helpers share their
 * signatures and hand failures back as false or null, mostly with a text in why, which saveModel
 * turns into a WriteError.
 */
#include "dump/model_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/random.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarvic {

namespace {

std::string reason(int error) { return std::strerror(error); }

#if defined(_WIN32)

std::string lastError() {
  // Read first, because later system calls may overwrite the code.
  const DWORD code = GetLastError();
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string message = text;
  // System messages end in a full stop and a line break, which would look wrong inside the
  // parentheses of the callers' messages.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

// Whether something exists at path, and whether it is a regular file.
bool exists(const std::string& path, bool& regular) {
  // When nothing is there, regular keeps the caller's value.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  return true;
}

// A new file of its own at path (none may be there), open for writing.
std::FILE* createNew(const std::string& path, std::string& why) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = lastError();
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  // Until the descriptor exists the handle is still ours to close. Afterwards the descriptor owns
  // it, so the next failure closes only the descriptor.
  if (descriptor < 0) {
    why = reason(errno);
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, "wb");
  if (stream == nullptr) {
    why = reason(errno);
    _close(descriptor);
  }
  return stream;
}

bool flushToDisk(std::FILE* stream) { return _commit(_fileno(stream)) == 0; }

bool replace(const std::string& from, const std::string& to, std::string& why) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  why = lastError();
  return false;
}

#else

bool exists(const std::string& path, bool& regular) {
  struct stat status;
  // stat follows links, so a link to a regular file counts as one, and a link to nothing counts as
  // missing.
  if (stat(path.c_str(), &status) != 0) return false;
  regular = S_ISREG(status.st_mode);
  return true;
}

std::FILE* createNew(const std::string& path, std::string& why) {
  // O_EXCL makes the call fail if the name is taken, so two saves cannot share a temporary file.
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (file < 0) {
    why = reason(errno);
    return nullptr;
  }
  std::FILE* stream = fdopen(file, "wb");
  if (stream == nullptr) {
    why = reason(errno);
    close(file);
  }
  return stream;
}

bool flushToDisk(std::FILE* stream) { return fsync(fileno(stream)) == 0; }

bool replace(const std::string& from, const std::string& to, std::string& why) {
  // Atomic on POSIX: others see the old file or the new one. It works only within one file system,
  // hence the temporary file beside the target.
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  why = reason(errno);
  return false;
}

#endif

// Where a save goes: a symbolic link's target, so that the link stays a link.
std::string targetOf(const std::string& path) {
#if !defined(_WIN32)
  struct stat status;
  if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    char resolved[PATH_MAX];
    // Follows a chain of links to its end, and fails if the last target does not exist.
    if (realpath(path.c_str(), resolved) == nullptr) {
      throw WriteError(path, "is a link to nothing that can be written (" + reason(errno) + ")");
    }
    return resolved;
  }
#endif
  return path;
}

std::string temporaryName(const std::string& target) {
  char suffix[24];
  // Takes 15 of the 24 characters with the closing zero; a seed of 42 gives ".0000002a.part".
  std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(freshSeed()));
  return target + suffix;
}

bool writeAll(std::FILE* stream, const std::vector<uint8_t>& part) {
  return part.empty() || std::fwrite(part.data(), 1, part.size(), stream) == part.size();
}

}  // namespace

void saveModel(const SerializedModel& model, const std::string& path) {
  const std::string target = targetOf(path);
  bool regular = false;
  // Refused before anything is written: a rename would put the file in its place.
  if (exists(target, regular) && !regular) throw WriteError(path, "exists and is no regular file");
  std::string why;
  std::string temporary;
  std::FILE* stream = nullptr;
  // A name already taken gets a fresh one, up to eight times; why keeps the reason of the last
  // failure.
  for (int attempt = 0; attempt < 8 && stream == nullptr; ++attempt) {
    temporary = temporaryName(target);
    stream = createNew(temporary, why);
  }
  if (stream == nullptr) throw WriteError(path, "cannot be made (" + why + ")");
  bool written = writeAll(stream, model.head) && writeAll(stream, model.userBytes);
  for (const auto& block : model.blocks) written = written && writeAll(stream, block);
  // fflush must come first, since flushToDisk reaches only what has left the stream's own buffer.
  written =
      written && writeAll(stream, model.tail) && std::fflush(stream) == 0 && flushToDisk(stream);
  // Taken before fclose, which may change errno.
  if (!written) why = reason(errno);
  // fclose stands first so that the stream is closed even after a failed write; Windows could not
  // remove the file while it is open.
  written = std::fclose(stream) == 0 && written;
  if (!written) {
    std::remove(temporary.c_str());
    throw WriteError(path, "could not be written completely (" + why + ")");
  }
  if (!replace(temporary, target, why)) {
    std::remove(temporary.c_str());
    throw WriteError(path, "could not be put in place (" + why + ")");
  }
}

std::vector<uint8_t> readModelFile(const std::string& path) {
  bool regular = false;
  if (!exists(path, regular)) throw ReadError(path, "does not exist");
  // Checked before opening, since opening a named pipe could wait forever for a writer.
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
    // A short read means the end or an error, told apart below. A file of 5 MiB comes as 4 MiB,
    // then 1 MiB; one of exactly 4 MiB needs a second read that returns 0.
    if (got < kPart) break;
  }
  const bool failed = std::ferror(stream) != 0;
  std::fclose(stream);
  if (failed) throw ReadError(path, "could not be read");
  return bytes;
}

}  // namespace tarvic
