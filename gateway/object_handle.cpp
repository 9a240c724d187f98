#include "gateway/object_handle.h"

#include <cstring>
#include <typeinfo>
#include <unordered_map>

#include "core/random.h"
#include "gateway/gateway_error.h"

namespace tarvic {

namespace {

constexpr bool k32Bit = sizeof(uintptr_t) == 4;

// The live records by the part of their value that a lookup reads.
std::unordered_map<uint64_t, ObjectHandle*>& liveRecords() {
  static std::unordered_map<uint64_t, ObjectHandle*> records;
  return records;
}

uint64_t keyOf(uint64_t value) { return k32Bit ? static_cast<uint32_t>(value) : value; }

// The 64-bit values: the splitmix64 mixer (a bijection) of a count that starts anywhere at
// load, so that no two forests of a process share a value, and a plug-in loaded again does
// not give the numbers of an earlier load.
uint64_t nextCountedValue() {
  static uint64_t count = (uint64_t{freshSeed()} << 32) | freshSeed();
  uint64_t value = 0;
  do {
    value = mixState(count += kRandomGamma);
  } while (value == 0 || value == ~uint64_t{0});
  return value;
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
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(address)));
}

mxArray* createHandle(std::unique_ptr<Ensemble> forest) {
  auto record = std::make_unique<ObjectHandle>();
  record->typeName = ensembleTypeName();
  record->object = std::move(forest);
  record->value = k32Bit ? handleValue(record.get()) : nextCountedValue();
  mxArray* array = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
  try {
    liveRecords().emplace(keyOf(record->value), record.get());
  } catch (...) {
    mxDestroyArray(array);  // the set could not grow: nothing of this forest stays
    throw;
  }
  record->signature = kHandleSignature;
  *static_cast<uint64_t*>(mxGetData(array)) = record->value;
  mexLock();
  record.release();  // owned from now on by the live set, until "delete"
  return array;
}

ObjectHandle& lookupHandle(const mxArray* array) {
  if (mxGetNumberOfElements(array) != 1 || mxGetClassID(array) != mxUINT64_CLASS ||
      mxIsComplex(array)) {
    throw GatewayError(kInvalidHandle, "Input must be a real uint64 scalar.");
  }
  const uint64_t value = *static_cast<const uint64_t*>(mxGetData(array));
  const auto found = liveRecords().find(keyOf(value));
  if (found == liveRecords().end() || !isValid(*found->second)) {
    throw GatewayError(kInvalidHandle, "Handle not valid.");
  }
  return *found->second;
}

void destroyHandle(ObjectHandle& record) {
  record.signature = 0;
  liveRecords().erase(keyOf(record.value));
  if constexpr (k32Bit) {
    // The value is the address, so the address is never given again: the record stays
    // allocated, emptied, as long as the process lives.
    record.object.reset();
    std::string().swap(record.typeName);
  } else {
    delete &record;  // the forest with it
  }
  mexUnlock();
}

size_t liveHandleCount() { return liveRecords().size(); }

}  // namespace tarvic
