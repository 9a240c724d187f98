/*
 * Turns a forest into a uint64 scalar the host can hold, and turns that scalar back into the
 * forest's record. createHandle registers the record's address in one process-wide set,
 * lookupHandle accepts only addresses found there, and destroyHandle takes the address out again.
 * Each record holds one plug-in lock from creation to destruction.
 */
#include "gateway/object_handle.h"

#include <cstring>
#include <typeinfo>
#include <unordered_set>

#include "gateway/gateway_error.h"

namespace tarvic {

namespace {

std::unordered_set<uintptr_t>& liveRecords() {
  static std::unordered_set<uintptr_t> records;
  return records;
}

constexpr const char* kInvalidHandle = "tarvic:invalidHandle";

const char* ensembleTypeName() { return typeid(Ensemble).name(); }

bool isValid(const ObjectHandle& record) {
  // The name compared up to and including its terminating zero.
  return record.signature == kHandleSignature &&
         std::strcmp(record.typeName.c_str(), ensembleTypeName()) == 0;
}

}  // namespace

uint64_t handleValue(const ObjectHandle* record) {
  const auto address = reinterpret_cast<uintptr_t>(record);
  if constexpr (sizeof(uintptr_t) == 4) {
    // With a 4-byte pointer, address 0x80001000 becomes 0xFFFFFFFF80001000, while 0x7FFFF000 keeps
    // zero high bits.
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(address)));
  } else {
    return static_cast<uint64_t>(address);
  }
}

uintptr_t handleAddress(uint64_t value) {
  if constexpr (sizeof(uintptr_t) == 4) {
    return static_cast<uintptr_t>(static_cast<uint32_t>(value));
  } else {
    return static_cast<uintptr_t>(value);
  }
}

mxArray* createHandle(std::unique_ptr<Ensemble> forest) {
  auto record = std::make_unique<ObjectHandle>();
  record->typeName = ensembleTypeName();
  record->object = std::move(forest);
  mxArray* array = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
  try {
    // The insertion can throw, so it comes before the lock is taken and ownership is released; on
    // failure the unique_ptr still frees the record.
    liveRecords().insert(reinterpret_cast<uintptr_t>(record.get()));
  } catch (...) {
    mxDestroyArray(array);  // the set could not grow: nothing of this forest stays
    throw;
  }
  record->signature = kHandleSignature;
  *static_cast<uint64_t*>(mxGetData(array)) = handleValue(record.get());
  mexLock();
  record.release();  // owned from now on by the live set, until "delete"
  return array;
}

ObjectHandle& lookupHandle(const mxArray* array) {
  // An empty array has zero elements and is refused here too, before eight bytes are read from its
  // data.
  if (mxGetNumberOfElements(array) != 1 || mxGetClassID(array) != mxUINT64_CLASS ||
      mxIsComplex(array)) {
    throw GatewayError(kInvalidHandle, "Input must be a real uint64 scalar.");
  }
  const uint64_t value = *static_cast<const uint64_t*>(mxGetData(array));
  const uintptr_t address = handleAddress(value);
  if (liveRecords().count(address) == 0) throw GatewayError(kInvalidHandle, "Handle not valid.");
  auto& record = *reinterpret_cast<ObjectHandle*>(address);
  if (!isValid(record)) throw GatewayError(kInvalidHandle, "Handle not valid.");
  return record;
}

void destroyHandle(ObjectHandle& record) {
  record.signature = 0;
  // The address leaves the set before the memory is freed, since a later record may be given the
  // same address.
  liveRecords().erase(reinterpret_cast<uintptr_t>(&record));
  delete &record;  // the forest with it
  mexUnlock();
}

size_t liveHandleCount() { return liveRecords().size(); }

}  // namespace tarvic
