// Model files: exactly the serialized bytes. A save never leaves half a file under the
// target's name: it writes a temporary file beside the target and renames it (see
// FileReplacement).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dump/file_errors.h"
#include "dump/model_format.h"

namespace tarvic {

// Writes the model to path, replacing a regular file there; WriteError for what
// FileReplacement refuses, and when the file cannot be made, written completely or put in
// place (the old file then stays as it was).
void saveModel(const SerializedModel& model, const std::string& path);

// The bytes of the regular file at path; ReadError when it is missing, no regular file or
// cannot be read. Its head is read and checked first (checkModelHead): ModelError, SizeError
// or std::bad_alloc for a head that is no model's or that asks for more than there is, before
// the rest is read.
std::vector<uint8_t> readModelFile(const std::string& path);

}  // namespace tarvic
