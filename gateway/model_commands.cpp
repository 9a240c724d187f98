// The commands on a forest's files and bytes: "write" (the text dump), "save", "load",
// "serialize", "deserialize".
#include <cstring>
#include <string>
#include <vector>

#include "core/ensemble.h"
#include "dump/model_file.h"
#include "dump/model_format.h"
#include "dump/text_dump.h"
#include "gateway/arguments.h"
#include "gateway/command_families.h"
#include "gateway/gateway_error.h"
#include "gateway/object_handle.h"
#include "gateway/owned_array.h"

namespace tarvic::commands {

namespace {

// The caller's bytes, the optional input at `position`.
ByteView userBytesOf(const Call& call, int position) {
  // `nrhs` counts the command's name at input 0, so input 3 exists from 4 inputs on. An absent
  // input becomes a null pointer with a count of 0.
  if (call.nrhs <= position) return {nullptr, 0};
  return bytesArgument(call.prhs[position], "The caller's bytes");
}

OwnedArray byteRow(size_t count) {
  return OwnedArray(mxCreateNumericMatrix(1, count, mxUINT8_CLASS, mxREAL));
}

OwnedArray byteRow(const std::vector<uint8_t>& bytes) {
  OwnedArray row = byteRow(bytes.size());
  // The data pointer of an empty vector may be null, which memcpy must not be given even for 0
  // bytes.
  if (!bytes.empty()) std::memcpy(mxGetData(row.get()), bytes.data(), bytes.size());
  return row;
}

// A loaded forest, a new one with its own handle, and the caller's bytes it came with.
void giveLoaded(const Call& call, LoadedModel loaded) {
  // This row is made before the handle. Once createHandle has returned, the forest is live and the
  // plug-in locked, so nothing that can fail may follow; only a release does.
  OwnedArray userBytes = call.wants(1) ? byteRow(loaded.userBytes) : nullptr;
  call.plhs[0] = createHandle(std::move(loaded.forest));
  if (userBytes != nullptr) call.plhs[1] = userBytes.release();
}

[[noreturn]] void refuseModel(const ModelError& error, const std::string& source) {
  refuse("tarvic:invalidModel", source + " hold no valid model: " + error.what() + ".");
}

}  // namespace

void writeForest(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const std::string path = pathArgument(call.prhs[2]);
  try {
    // Only a WriteError is reworded here. Any other exception leaves the command as it is.
    write(forest, path);
  } catch (const WriteError& error) {
    refuse("tarvic:writeFailed",
           "The forest could not be written to \"" + path + "\": the file " + error.what() + ".");
  }
}

void saveForest(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const std::string path = pathArgument(call.prhs[2]);
  const ByteView user = userBytesOf(call, 3);
  try {
    // The serialized model is a temporary that lives until saveModel returns, so the bytes stay
    // valid for the whole write.
    saveModel(serialize(forest, user.data, user.count), path);
  } catch (const WriteError& error) {
    refuse("tarvic:writeFailed",
           "The forest could not be saved to \"" + path + "\": the file " + error.what() + ".");
  }
}

void loadForest(const Call& call) {
  const std::string path = pathArgument(call.prhs[1]);
  std::vector<uint8_t> bytes;
  try {
    // Reading can fail in two ways with different identifiers: the file could not be read
    // (readFailed), or its content was already refused as a model (invalidModel).
    bytes = readModelFile(path);
  } catch (const ReadError& error) {
    refuse("tarvic:readFailed",
           "No forest could be read from \"" + path + "\": the file " + error.what() + ".");
  } catch (const ModelError& error) {
    refuseModel(error, "The bytes of \"" + path + "\"");
  }
  try {
    // deserialize finishes before giveLoaded starts, so a refused model creates no handle and
    // takes no lock.
    giveLoaded(call, deserialize(bytes.data(), bytes.size()));
  } catch (const ModelError& error) {
    refuseModel(error, "The bytes of \"" + path + "\"");
  }
}

void serializeForest(const Call& call) {
  const Ensemble& forest = *lookupHandle(call.prhs[1]).object;
  const ByteView user = userBytesOf(call, 2);
  const SerializedModel model = serialize(forest, user.data, user.count);
  OwnedArray bytes = byteRow(model.size());
  // The model is copied straight into the host's array, which was made with exactly model.size()
  // bytes. The output is set last, so a failure before that leaves the array to its owner.
  model.copyTo(static_cast<uint8_t*>(mxGetData(bytes.get())));
  call.plhs[0] = bytes.release();
}

void deserializeForest(const Call& call) {
  const ByteView bytes = bytesArgument(call.prhs[1], "The model's bytes");
  try {
    giveLoaded(call, deserialize(bytes.data, bytes.count));
  } catch (const ModelError& error) {
    // The source completes the sentence of refuseModel: "The bytes hold no valid model: ...".
    refuseModel(error, "The bytes");
  }
}

}  // namespace tarvic::commands
