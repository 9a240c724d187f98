// The record behind the number the host holds for a forest. The plug-in keeps the set of
// live records and checks a number's membership before it reads anything through it, so
// a made-up number or a deleted forest's handle cannot crash the host; and no number is
// given twice in a process, so a deleted forest's handle never names another forest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/ensemble.h"
#include "mex.h"

namespace tarvic {

inline constexpr uint32_t kHandleSignature = 0x74617276;  // "tarv"

struct ObjectHandle {
  uint32_t signature = 0;
  std::string typeName;
  std::unique_ptr<Ensemble> object;
  uint64_t value = 0;  // the handle's
};

// The uint64 value that a 32-bit build gives a record: its address sign-extended to 64
// bits, of which a lookup reads only the low 32 bits. A 64-bit build gives a number of its
// own, never the same twice, and a lookup reads all 64 bits.
uint64_t handleValue(const ObjectHandle* record);

// Takes the plug-in lock and returns the new handle array (1 x 1 uint64) for the forest.
mxArray* createHandle(std::unique_ptr<Ensemble> forest);

// The live record that the array names. Throws GatewayError tarvic:invalidHandle with
// "Input must be a real uint64 scalar." or "Handle not valid." before anything is changed.
ObjectHandle& lookupHandle(const mxArray* array);

// Destroys the forest and the record and releases the plug-in lock.
void destroyHandle(ObjectHandle& record);

// Number of live records (tests).
size_t liveHandleCount();

}  // namespace tarvic
