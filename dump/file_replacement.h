// A file written whole or not at all, for the model's save and the text dump: the content
// goes to a temporary file beside the target, which takes the target's place once it is
// complete, so a failed write keeps the old file whole.
//
// The temporary file has no name where the system can make one without (Linux's
// O_TMPFILE): a killed save leaves nothing. Elsewhere (Windows, other file systems) it is
// named after the target (temporaryNameFor), and a later save of the same target removes
// every such file that no save is writing.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "dump/file_errors.h"

namespace tarvic {

class FileReplacement {
 public:
  // Refuses with WriteError, before anything is opened: a target that exists and is no
  // regular file (a folder, a device, a FIFO), a symbolic link (a save neither follows
  // one nor replaces it), and a file that may not be written (no write permission, or
  // one that even a privileged user sees as read-only: no write bit in its mode, or the
  // read-only attribute). Then removes what killed saves of this target left and makes
  // the temporary file.
  // With `textLines`, every '\n' written ends a line as the system's text files do (CR LF
  // on Windows).
  explicit FileReplacement(const std::string& path, bool textLines = false);
  // Without commit(), the temporary file goes and the target stays as it was.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Where the content goes; a failed write is reported by commit().
  std::ostream& out();

  // Puts the complete file in the target's place. A file that was there passes on its
  // permission bits, and (where the user may set them) its owner and group. WriteError
  // when the content could not be written completely or put in place.
  void commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The name of a named temporary file of a save of `target` (tag: its random part):
// ".<name>.<tag as 8 hexadecimal digits>.part" beside the target, or for a name too long
// to leave room for that in 255 bytes, a 64-bit hash of the name in its place.
std::string temporaryNameFor(const std::string& target, uint32_t tag);

namespace testing {
// Whether saves may use an unnamed temporary file where the system has one (the default);
// tests turn it off to exercise the named one.
void allowUnnamedTemporaries(bool allowed);
}  // namespace testing

}  // namespace tarvic
