// A file that could not be read or written: which one, and what went wrong, for the
// caller's message ("the file <what>").
#pragma once

#include <stdexcept>
#include <string>

namespace tarvic {

class FileError : public std::runtime_error {
 public:
  FileError(const std::string& path, const std::string& what)
      : std::runtime_error(what), path_(path) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class WriteError : public FileError {
 public:
  using FileError::FileError;
};

class ReadError : public FileError {
 public:
  using FileError::FileError;
};

}  // namespace tarvic
