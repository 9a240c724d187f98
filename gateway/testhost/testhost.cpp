/*
 * Keeps mxArrays on the C heap and runs a plug-in's entry function as a host would. Creation
 * functions lead to makeArray, which registers each array in a set; mxDestroyArray removes it, so
 * leftovers can be counted after a call. call() runs the entry through runEntry, which sets a jump
 * target, and the mexErr functions copy their text into static buffers and jump back to it. Misuse
 * of the API, such as destroying an unknown array, aborts the process instead of becoming an error
 * a test could catch. The registries, lock count and error buffers are plain globals with no
 * synchronization.
 */
#include "testhost.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

struct mxArray {
  mxClassID classId = mxUNKNOWN_CLASS;
  bool complex = false;
  bool sparse = false;
  std::vector<mwSize> dims;
  // The product of dims, also for a sparse array, whose buffers hold a different number of
  // elements.
  size_t elements = 0;
  void* real = nullptr;
  void* imag = nullptr;
  std::vector<std::string> fieldNames;  // a struct's; its values, element by element
  // Element by element, so with 2 fields the second field of element 1 is at 1 * 2 + 1 = 3. A null
  // entry is a field not yet set.
  std::vector<mxArray*> fieldValues;
};

namespace {

std::unordered_set<const mxArray*> arrays;
// Blocks from mxMalloc only; array data is not listed here, so passing it to mxFree is a fault.
std::unordered_set<const void*> blocks;
int locks = 0;
void (*atExitHandler)() = nullptr;

// The call that an error ends, and what the error said.
std::jmp_buf* activeCall = nullptr;
// Static because the text must outlive the frames that a jump abandons.
char errorIdentifier[256];
char errorMessage[4096];

[[noreturn]] void hostFault(const char* what) {
  std::fprintf(stderr, "test host: %s\n", what);
  std::abort();
}

size_t elementSize(mxClassID classId) {
  switch (classId) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
      return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
      return 2;
    case mxSTRUCT_CLASS:  // nothing stored but the fields
    case mxLOGICAL_CLASS:
    case mxCHAR_CLASS:  // one byte per character here
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
      return 1;
    default:
      hostFault("array of no known class");
  }
}

// Dimensions as the host keeps them: at least two, no trailing ones beyond the second.
std::vector<mwSize> normalDims(mwSize ndim, const mwSize* dims) {
  // For example {5} becomes {5, 1} and {3, 4, 1, 1} becomes {3, 4}, while {3, 1, 2} stays as it
  // is.
  std::vector<mwSize> result(dims, dims + ndim);
  while (result.size() < 2) result.push_back(1);
  while (result.size() > 2 && result.back() == 1) result.pop_back();
  return result;
}

// The shape and the storage are given separately because sparse and struct arrays store something
// other than one value per element. The caller owns the result and must pass it to mxDestroyArray.
mxArray* makeArray(std::vector<mwSize> dims, mxClassID classId, mxComplexity complexity,
                   size_t storedElements) {
  auto array = std::make_unique<mxArray>();
  array->classId = classId;
  array->complex = complexity == mxCOMPLEX;
  array->dims = std::move(dims);
  array->elements = 1;
  for (const mwSize d : array->dims) array->elements *= d;
  // At least one element is allocated, so an empty array still has a non-null data pointer. calloc
  // supplies the zero fill.
  const size_t bytes = (storedElements == 0 ? 1 : storedElements) * elementSize(classId);
  array->real = std::calloc(bytes, 1);
  if (array->complex) array->imag = std::calloc(bytes, 1);
  try {
    if (array->real == nullptr || (array->complex && array->imag == nullptr)) {
      throw std::bad_alloc();
    }
    // Registration can throw as well, so it shares the handler that frees both buffers; free
    // accepts the one that may be null.
    arrays.insert(array.get());
  } catch (...) {
    std::free(array->real);
    std::free(array->imag);
    throw;
  }
  return array.release();
}

// The caller must make sure that element i is stored. 64-bit integers beyond 2^53 may be rounded,
// and a struct gives 0.
double elementAsDouble(const mxArray* array, size_t i) {
  const void* p = array->real;
  switch (array->classId) {
    case mxDOUBLE_CLASS:
      return static_cast<const double*>(p)[i];
    case mxSINGLE_CLASS:
      return static_cast<const float*>(p)[i];
    case mxINT8_CLASS:
      return static_cast<const int8_t*>(p)[i];
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS:
    case mxCHAR_CLASS:
      return static_cast<const uint8_t*>(p)[i];
    case mxINT16_CLASS:
      return static_cast<const int16_t*>(p)[i];
    case mxUINT16_CLASS:
      return static_cast<const uint16_t*>(p)[i];
    case mxINT32_CLASS:
      return static_cast<const int32_t*>(p)[i];
    case mxUINT32_CLASS:
      return static_cast<const uint32_t*>(p)[i];
    case mxINT64_CLASS:
      return static_cast<double>(static_cast<const int64_t*>(p)[i]);
    case mxUINT64_CLASS:
      return static_cast<double>(static_cast<const uint64_t*>(p)[i]);
    default:
      return 0.0;
  }
}

[[noreturn]] void raise(const char* identifier, const char* message) {
  // Without a running call there is no frame to jump to.
  if (activeCall == nullptr) hostFault("error raised outside a call");
  // Copied before the jump, since the message may sit in the stack frame of mexErrMsgIdAndTxt.
  // Longer text is cut to fit the buffer.
  std::snprintf(errorIdentifier, sizeof errorIdentifier, "%s", identifier);
  std::snprintf(errorMessage, sizeof errorMessage, "%s", message);
  std::longjmp(*activeCall, 1);
}

// Kept apart from call() so that no local of a C++ type lives across setjmp.
bool runEntry(tarvic::testhost::MexFunction entry, int nlhs, mxArray* plhs[], int nrhs,
              const mxArray* prhs[]) {
  std::jmp_buf here;
  // Remembering the previous target lets calls nest: an inner error returns to the inner call, and
  // the outer target is restored either way. The pointer is not changed after setjmp, so its value
  // is still defined after the jump.
  std::jmp_buf* const outer = activeCall;
  activeCall = &here;
  if (setjmp(here) != 0) {
    activeCall = outer;
    return false;
  }
  entry(nlhs, plhs, nrhs, prhs);
  activeCall = outer;
  return true;
}

}  // namespace

extern "C" {

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classId, mxComplexity complexity) {
  const mwSize dims[] = {m, n};
  return mxCreateNumericArray(2, dims, classId, complexity);
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId,
                              mxComplexity complexity) {
  std::vector<mwSize> shape = normalDims(ndim, dims);
  // A host refuses a shape whose size does not fit its address space, as out of memory.
  size_t elements = 1;
  for (const mwSize d : shape) {
    // A zero dimension skips the division. Otherwise the test runs before the multiplication,
    // because a wrapped product would look like a small valid size.
    if (d != 0 && elements > SIZE_MAX / d) throw std::bad_alloc();
    elements *= d;
  }
  // The largest element takes 8 bytes, so this bound keeps the byte count in makeArray from
  // wrapping.
  if (elements > SIZE_MAX / 16) throw std::bad_alloc();
  return makeArray(std::move(shape), classId, complexity, elements);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity) {
  return mxCreateNumericMatrix(m, n, mxDOUBLE_CLASS, complexity);
}

mxArray* mxCreateDoubleScalar(double value) {
  mxArray* array = mxCreateDoubleMatrix(1, 1, mxREAL);
  *mxGetPr(array) = value;
  return array;
}

mxArray* mxCreateLogicalScalar(bool value) {
  mxArray* array = mxCreateNumericMatrix(1, 1, mxLOGICAL_CLASS, mxREAL);
  *static_cast<uint8_t*>(array->real) = value ? 1 : 0;
  return array;
}

mxArray* mxCreateString(const char* text) {
  const size_t length = std::strlen(text);
  // The buffer holds exactly the characters, without a terminating zero; readers have to use the
  // element count.
  mxArray* array = mxCreateNumericMatrix(1, length, mxCHAR_CLASS, mxREAL);
  std::memcpy(array->real, text, length);
  return array;
}

mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity) {
  // Storage follows nzmax, not the shape: a real 1000 x 1000 array with nzmax 5 has 40 data bytes
  // but reports 1000000 elements.
  mxArray* array = makeArray({m, n}, mxDOUBLE_CLASS, complexity, nzmax);
  array->sparse = true;
  return array;
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames) {
  mxArray* array = makeArray({m, n}, mxSTRUCT_CLASS, mxREAL, 0);
  try {
    array->fieldNames.assign(fieldnames, fieldnames + nfields);
    // Every field starts as null, which mxGetField returns and mxDestroyArray skips.
    array->fieldValues.assign(array->elements * static_cast<size_t>(nfields), nullptr);
  } catch (...) {
    // The array is already registered, so it has to go through mxDestroyArray and not a plain
    // delete.
    mxDestroyArray(array);
    throw;
  }
  return array;
}

// The slot of a field of one element, or null where the struct has no such field.
mxArray** fieldSlot(const mxArray* array, mwIndex index, const char* fieldname) {
  if (array->classId != mxSTRUCT_CLASS || index >= array->elements) return nullptr;
  for (size_t k = 0; k < array->fieldNames.size(); ++k) {
    if (array->fieldNames[k] == fieldname) {
      return const_cast<mxArray**>(&array->fieldValues[index * array->fieldNames.size() + k]);
    }
  }
  return nullptr;
}

void mxSetField(mxArray* array, mwIndex index, const char* fieldname, mxArray* value) {
  mxArray** slot = fieldSlot(array, index, fieldname);
  if (slot == nullptr) hostFault("mxSetField of a field that does not exist");
  // The struct takes ownership of the new value, so the caller must not destroy it or place it in
  // a second field; the second destruction would abort.
  mxDestroyArray(*slot);
  *slot = value;
}

mxArray* mxGetField(const mxArray* array, mwIndex index, const char* fieldname) {
  mxArray** slot = fieldSlot(array, index, fieldname);
  return slot == nullptr ? nullptr : *slot;
}

void mxDestroyArray(mxArray* array) {
  if (array == nullptr) return;
  // Membership is checked before anything is read through the pointer, so an array already
  // destroyed is reported without touching its memory.
  if (arrays.erase(array) == 0) hostFault("mxDestroyArray of an array that does not exist");
  for (mxArray* value : array->fieldValues) mxDestroyArray(value);
  std::free(array->real);
  std::free(array->imag);
  delete array;
}

mxClassID mxGetClassID(const mxArray* array) { return array->classId; }

bool mxIsNumeric(const mxArray* array) {
  return array->classId != mxLOGICAL_CLASS && array->classId != mxCHAR_CLASS &&
         array->classId != mxSTRUCT_CLASS && array->classId != mxUNKNOWN_CLASS;
}

bool mxIsSingle(const mxArray* array) { return array->classId == mxSINGLE_CLASS; }
bool mxIsDouble(const mxArray* array) { return array->classId == mxDOUBLE_CLASS; }
bool mxIsChar(const mxArray* array) { return array->classId == mxCHAR_CLASS; }
bool mxIsStruct(const mxArray* array) { return array->classId == mxSTRUCT_CLASS; }
bool mxIsComplex(const mxArray* array) { return array->complex; }
bool mxIsSparse(const mxArray* array) { return array->sparse; }

mwSize mxGetNumberOfDimensions(const mxArray* array) { return array->dims.size(); }
const mwSize* mxGetDimensions(const mxArray* array) { return array->dims.data(); }
size_t mxGetM(const mxArray* array) { return array->dims[0]; }

size_t mxGetN(const mxArray* array) {
  size_t n = 1;
  // Dimensions {2, 3, 4} give 12, so M times N is still the element count.
  for (size_t i = 1; i < array->dims.size(); ++i) n *= array->dims[i];
  return n;
}

size_t mxGetNumberOfElements(const mxArray* array) { return array->elements; }

void* mxGetData(const mxArray* array) { return array->real; }
void* mxGetImagData(const mxArray* array) { return array->imag; }

double* mxGetPr(const mxArray* array) {
  return array->classId == mxDOUBLE_CLASS ? static_cast<double*>(array->real) : nullptr;
}

double mxGetScalar(const mxArray* array) {
  // An empty array has no first element, and a sparse one has no defined data layout.
  if (array->elements == 0 || array->sparse) return 0.0;
  return elementAsDouble(array, 0);
}

int mxGetString(const mxArray* array, char* buffer, mwSize length) {
  if (array->classId != mxCHAR_CLASS || length == 0) return 1;
  // For the text "train", length 6 copies all 5 characters and returns 0; length 4 copies "tra"
  // and returns 1.
  const size_t copied = array->elements < length - 1 ? array->elements : length - 1;
  std::memcpy(buffer, array->real, copied);
  buffer[copied] = '\0';
  return copied == array->elements ? 0 : 1;
}

char* mxArrayToString(const mxArray* array) {
  if (array->classId != mxCHAR_CLASS) return nullptr;
  auto* text = static_cast<char*>(mxMalloc(array->elements + 1));
  std::memcpy(text, array->real, array->elements);
  text[array->elements] = '\0';
  return text;
}

void* mxMalloc(size_t size) {
  // A request for zero bytes still gets a unique block that can be registered and freed.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  try {
    blocks.insert(block);
  } catch (...) {
    std::free(block);
    throw;
  }
  return block;
}

void mxFree(void* block) {
  if (block == nullptr) return;
  if (blocks.erase(block) == 0) hostFault("mxFree of a block that mxMalloc did not give");
  std::free(block);
}

void mexLock(void) { ++locks; }

void mexUnlock(void) {
  // An unmatched unlock stops the test, so the count cannot fall below zero.
  if (locks == 0) hostFault("mexUnlock without a lock");
  --locks;
}

bool mexIsLocked(void) { return locks > 0; }

int mexAtExit(void (*handler)(void)) {
  // One handler is kept; a later registration replaces the earlier one.
  atExitHandler = handler;
  return 0;
}

void mexErrMsgTxt(const char* message) { raise("", message); }

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  char message[sizeof errorMessage];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  raise(identifier, message);
}

}  // extern "C"

namespace tarvic::testhost {

bool call(MexFunction entry, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
          CallError* error) {
  // Slot 0 is used even when nlhs is 0, because a plug-in may still assign one output. plhs
  // therefore needs room for at least one pointer.
  const int slots = nlhs > 0 ? nlhs : 1;
  for (int i = 0; i < slots; ++i) plhs[i] = nullptr;
  bool returned = runEntry(entry, nlhs, plhs, nrhs, prhs);
  if (returned) {
    for (int i = 0; i < nlhs; ++i) {
      // A normal return with a requested output left null counts as a failure, and the first gap
      // is the one reported.
      if (plhs[i] != nullptr) continue;
      std::snprintf(errorIdentifier, sizeof errorIdentifier, "testhost:unassignedOutput");
      std::snprintf(errorMessage, sizeof errorMessage, "Output %d was not assigned.", i + 1);
      returned = false;
      break;
    }
  }
  if (returned) return true;
  for (int i = 0; i < slots; ++i) {
    // Outputs assigned before the failure are destroyed here, so the caller receives only nulls.
    // Other arrays the entry left behind stay registered and show up in liveArrays.
    mxDestroyArray(plhs[i]);
    plhs[i] = nullptr;
  }
  std::snprintf(error->identifier, sizeof error->identifier, "%s", errorIdentifier);
  std::snprintf(error->message, sizeof error->message, "%s", errorMessage);
  return false;
}

size_t liveArrays() { return arrays.size(); }
size_t liveBlocks() { return blocks.size(); }
int lockCount() { return locks; }

bool prepareUnload() {
  if (locks > 0) return false;
  void (*const handler)() = atExitHandler;
  // Cleared before it runs, so a second unload does not call the same handler again unless it is
  // registered anew.
  atExitHandler = nullptr;
  if (handler != nullptr) handler();
  return true;
}

}  // namespace tarvic::testhost
