#include "dump/file_replacement.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <streambuf>
#include <vector>

#include "core/random.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarvic {

namespace {

constexpr size_t kNameLimit = 255;  // bytes of one name, on every file system we meet
constexpr const char* kTemporaryEnd = ".part";
constexpr size_t kTagDigits = 8;

bool unnamedAllowed = true;

#if defined(_WIN32)
std::string lastError(DWORD code = GetLastError()) {
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}
constexpr const char* kSeparators = "/\\:";
#else
std::string reason(int error) { return std::strerror(error); }
constexpr const char* kSeparators = "/";
#endif

// The folder part of a path (with its separator; empty for the working folder) and the
// name in it.
struct SplitPath {
  std::string folder;
  std::string name;
};

SplitPath split(const std::string& path) {
  const size_t at = path.find_last_of(kSeparators);
  if (at == std::string::npos) return {"", path};
  return {path.substr(0, at + 1), path.substr(at + 1)};
}

// The folder as the system names it in messages and listings.
std::string folderName(const SplitPath& parts) { return parts.folder.empty() ? "." : parts.folder; }

uint64_t nameHash(const std::string& name) {
  uint64_t hash = 0xCBF29CE484222325u;  // FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  return hash;
}

// ".<name>" or, when that leaves no room for the tag and the end, ".<hash>".
std::string temporaryStem(const std::string& name) {
  if (1 + name.size() + 1 + kTagDigits + std::strlen(kTemporaryEnd) <= kNameLimit) {
    return "." + name;
  }
  char hash[24];
  std::snprintf(hash, sizeof hash, ".%016llx", static_cast<unsigned long long>(nameHash(name)));
  return hash;
}

// Whether `entry` is a temporary name of a save of the target whose stem this is.
bool isTemporaryOf(const std::string& entry, const std::string& stem) {
  const size_t endLength = std::strlen(kTemporaryEnd);
  if (entry.size() != stem.size() + 1 + kTagDigits + endLength) return false;
  if (entry.compare(0, stem.size(), stem) != 0 || entry[stem.size()] != '.') return false;
  for (size_t k = 0; k < kTagDigits; ++k) {
    const char c = entry[stem.size() + 1 + k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return entry.compare(entry.size() - endLength, endLength, kTemporaryEnd) == 0;
}

}  // namespace

std::string temporaryNameFor(const std::string& target, uint32_t tag) {
  const SplitPath parts = split(target);
  char middle[16];
  std::snprintf(middle, sizeof middle, ".%08x", static_cast<unsigned>(tag));
  return parts.folder + temporaryStem(parts.name) + middle + kTemporaryEnd;
}

namespace testing {
void allowUnnamedTemporaries(bool allowed) { unnamedAllowed = allowed; }
}  // namespace testing

struct FileReplacement::State : std::streambuf {
  std::string path;
  SplitPath parts;
  std::string temporary;  // its name, once it has one
  std::string failure;    // the first failed write's reason
  bool committed = false;
  bool textLines = false;
  std::vector<char> buffer = std::vector<char>(size_t{1} << 16);
#if defined(_WIN32)
  std::vector<char> lines = std::vector<char>(2 * buffer.size());  // a buffer with CR LF ends
#endif
  std::ostream stream{this};
#if defined(_WIN32)
  HANDLE file = INVALID_HANDLE_VALUE;
#else
  int file = -1;
  bool unnamed = false;
  bool existed = false;
  struct stat old = {};
#endif

  explicit State(const std::string& target) : path(target), parts(split(target)) {
    setp(buffer.data(), buffer.data() + buffer.size());
  }
  ~State() override {
    closeFile();  // first: Windows deletes no open file
    if (!committed && !temporary.empty()) std::remove(temporary.c_str());
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  [[noreturn]] void refuse(const std::string& what) const { throw WriteError(path, what); }

  // The temporary file cannot be made: what was denied, when something was.
  [[noreturn]] void refuseToMake(const std::string& why, bool denied) const {
    if (denied) {
      refuse("cannot be made: making a file in the folder \"" + folderName(parts) +
             "\" is not permitted (" + why + ")");
    }
    refuse("cannot be made in the folder \"" + folderName(parts) + "\" (" + why + ")");
  }

  [[noreturn]] void refuseToPlace(const std::string& why, bool denied) const {
    if (denied) {
      refuse("could not be put in place: replacing it in the folder \"" + folderName(parts) +
             "\" is not permitted (" + why + ")");
    }
    refuse("could not be put in place (" + why + ")");
  }

  // streambuf: the buffer is full, or the stream is flushed.
  int overflow(int c) override {
    if (!drain()) return traits_type::eof();
    if (c != traits_type::eof()) {
      *pptr() = static_cast<char>(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

  bool drain() {
    const char* from = pbase();
    const auto count = static_cast<size_t>(pptr() - pbase());
    setp(buffer.data(), buffer.data() + buffer.size());
    if (!failure.empty()) return false;
#if defined(_WIN32)
    if (textLines) {
      // Into room made beforehand: a flush allocates nothing, so it cannot fail as the
      // stream's state.
      char* to = lines.data();
      for (size_t k = 0; k < count; ++k) {
        if (from[k] == '\n') *to++ = '\r';
        *to++ = from[k];
      }
      return writeAll(lines.data(), static_cast<size_t>(to - lines.data()));
    }
#endif
    return writeAll(from, count);
  }

  void checkTarget();
  void removeLeftovers();
  void makeTemporary();
  bool writeAll(const char* data, size_t count);
  void finish();
  void closeFile();
};

#if defined(_WIN32)

void FileReplacement::State::checkTarget() {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;
    refuse("cannot be reached (" + lastError(code) + ")");
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    refuse("is a symbolic link, which a save does not replace or follow");
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    refuse("exists and is no regular file");
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    refuse("is read-only: writing it is not permitted");
  }
}

void FileReplacement::State::removeLeftovers() {
  const std::string stem = temporaryStem(parts.name);
  WIN32_FIND_DATAA found;
  const std::string pattern = parts.folder + stem + ".*" + kTemporaryEnd;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  // Closed however this is left: a name made below may fail to allocate.
  struct CloseSearch {
    void operator()(void* h) const { FindClose(h); }
  };
  const std::unique_ptr<void, CloseSearch> closing(search);
  do {
    // A save that writes one holds it open without sharing, so it cannot be deleted.
    if (isTemporaryOf(found.cFileName, stem)) DeleteFileA((parts.folder + found.cFileName).c_str());
  } while (FindNextFileA(search, &found));
}

void FileReplacement::State::makeTemporary() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = temporaryNameFor(path, freshSeed());
    file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      temporary = name;
      return;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      refuseToMake(lastError(code), code == ERROR_ACCESS_DENIED);
    }
  }
  refuseToMake("every name tried was taken", false);
}

bool FileReplacement::State::writeAll(const char* data, size_t count) {
  while (count > 0) {
    const DWORD part = count > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(file, data, part, &written, nullptr) || written == 0) {
      failure = lastError();
      return false;
    }
    data += written;
    count -= written;
  }
  return true;
}

void FileReplacement::State::finish() {
  if (!FlushFileBuffers(file)) failure = lastError();
  closeFile();
  if (!failure.empty()) refuse("could not be written completely (" + failure + ")");
  if (!MoveFileExA(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    refuseToPlace(lastError(code), code == ERROR_ACCESS_DENIED);
  }
}

void FileReplacement::State::closeFile() {
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
}

#else

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file at path is still the one open as `file`.
bool stillNamed(int file, const std::string& path) {
  struct stat open = {};
  struct stat named = {};
  return fstat(file, &open) == 0 && stat(path.c_str(), &named) == 0 && sameFile(open, named);
}

}  // namespace

void FileReplacement::State::checkTarget() {
  if (lstat(path.c_str(), &old) != 0) {
    if (errno == ENOENT) return;
    refuse("cannot be reached (" + reason(errno) + ")");
  }
  if (S_ISLNK(old.st_mode)) refuse("is a symbolic link, which a save does not replace or follow");
  if (!S_ISREG(old.st_mode)) refuse("exists and is no regular file");
  // A privileged user may write any file; one without a write bit is still read-only.
  if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    refuse("is read-only: its mode permits no writing");
  }
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    refuse("is not writable: writing it is denied (" + reason(errno) + ")");
  }
  existed = true;
}

void FileReplacement::State::removeLeftovers() {
  const std::string stem = temporaryStem(parts.name);
  // Closed however this is left: a name made below may fail to allocate.
  struct CloseFolder {
    void operator()(DIR* d) const { closedir(d); }
  };
  const std::unique_ptr<DIR, CloseFolder> folder(opendir(folderName(parts).c_str()));
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder.get())) {
    if (!isTemporaryOf(entry->d_name, stem)) continue;
    const std::string name = parts.folder + entry->d_name;
    // A save holds a lock on its temporary file until it is in place; a killed one's
    // lock went with its process.
    const int leftover = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (leftover < 0) continue;
    if (flock(leftover, LOCK_EX | LOCK_NB) == 0 && stillNamed(leftover, name)) {
      unlink(name.c_str());
    }
    close(leftover);
  }
}

void FileReplacement::State::makeTemporary() {
  // A new file gets what open() would give it; an old file's bits are set again at the
  // end, past the umask.
  const mode_t mode = existed ? (old.st_mode & 0777) : 0666;
#if defined(O_TMPFILE)
  if (unnamedAllowed && access("/proc/self/fd", X_OK) == 0) {
    file = open(folderName(parts).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (file >= 0) {
      unnamed = true;
      flock(file, LOCK_EX | LOCK_NB);  // for the moment it has a name
      return;
    }
    // Without support in the kernel or the file system, a named one.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      refuseToMake(reason(errno), errno == EACCES || errno == EPERM);
    }
  }
#endif
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = temporaryNameFor(path, freshSeed());
    file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (file < 0) {
      if (errno == EEXIST) continue;
      refuseToMake(reason(errno), errno == EACCES || errno == EPERM);
    }
    // Locked and still ours: a sweep of another save may have taken it before the lock.
    if (flock(file, LOCK_EX | LOCK_NB) == 0 && stillNamed(file, name)) {
      temporary = name;
      return;
    }
    closeFile();
  }
  refuseToMake("every name tried was taken", false);
}

bool FileReplacement::State::writeAll(const char* data, size_t count) {
  while (count > 0) {
    const ssize_t written = write(file, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failure = written < 0 ? reason(errno) : "nothing more could be written";
      return false;
    }
    data += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

void FileReplacement::State::finish() {
  if (failure.empty() && fsync(file) != 0) failure = reason(errno);
  if (!failure.empty()) refuse("could not be written completely (" + failure + ")");
  if (existed) {
    // The owner only for a privileged user, the group where the user belongs to it.
    if (fchown(file, old.st_uid, old.st_gid) != 0) (void)!fchown(file, -1, old.st_gid);
    if (fchmod(file, old.st_mode & 0777) != 0) {
      refuse("could not take the old file's mode (" + reason(errno) + ")");
    }
  }
#if defined(O_TMPFILE)
  if (unnamed) {
    // A name of its own first (rename() replaces the target, linkat() cannot); a kill
    // from here on leaves a named file, locked until then, that the next save removes.
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    for (int attempt = 0; attempt < 8 && temporary.empty(); ++attempt) {
      const std::string name = temporaryNameFor(path, freshSeed());
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary = name;
      } else if (errno != EEXIST) {
        refuseToPlace(reason(errno), errno == EACCES || errno == EPERM);
      }
    }
    if (temporary.empty()) refuseToPlace("every name tried was taken", false);
  }
#endif
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    refuseToPlace(reason(errno), errno == EACCES || errno == EPERM);
  }
  closeFile();
}

void FileReplacement::State::closeFile() {
  if (file >= 0) close(file);
  file = -1;
}

#endif

FileReplacement::FileReplacement(const std::string& path, bool textLines)
    : state_(std::make_unique<State>(path)) {
  state_->textLines = textLines;
  state_->checkTarget();
  if (state_->parts.name.empty()) state_->refuse("names no file");
  state_->removeLeftovers();
  state_->makeTemporary();
}

FileReplacement::~FileReplacement() = default;

std::ostream& FileReplacement::out() { return state_->stream; }

void FileReplacement::commit() {
  State& state = *state_;
  state.stream.flush();
  if (state.failure.empty() && !state.stream) state.failure = "the stream failed";
  state.finish();
  state.committed = true;
}

}  // namespace tarvic
