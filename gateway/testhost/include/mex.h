// The array and plug-in API as tarvic's gateway uses it, for builds with no MATLAB or
// Octave at hand (the 32-bit and Windows builds, and the gateway's C++ tests everywhere).
// Only the calls the gateway and its tests make are here, with the behaviour the gateway
// relies on; gateway/testhost/testhost.cpp implements them. A test host, not a product: the
// real plug-in is built against the host application's own libraries.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#if defined(TARVIC_TESTHOST_BUILD)
#define TARVIC_TESTHOST_API __declspec(dllexport)
#else
#define TARVIC_TESTHOST_API __declspec(dllimport)
#endif
#else
#define TARVIC_TESTHOST_API __attribute__((visibility("default")))
#endif

extern "C" {

struct mxArray;
typedef size_t mwSize;
typedef size_t mwIndex;

typedef enum {
  mxUNKNOWN_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS,
  mxSTRUCT_CLASS,
} mxClassID;

typedef enum { mxREAL, mxCOMPLEX } mxComplexity;

// Creation. Numeric data starts zero-filled; a complex array has a second, imaginary
// buffer. Sparse arrays exist only so that their refusal can be tested: their data is
// not laid out. Out of memory throws std::bad_alloc here (as in mxMalloc and
// mxArrayToString).
TARVIC_TESTHOST_API mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classId,
                                                   mxComplexity complexity);
TARVIC_TESTHOST_API mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims,
                                                  mxClassID classId, mxComplexity complexity);
TARVIC_TESTHOST_API mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
TARVIC_TESTHOST_API mxArray* mxCreateDoubleScalar(double value);
TARVIC_TESTHOST_API mxArray* mxCreateLogicalScalar(bool value);
TARVIC_TESTHOST_API mxArray* mxCreateString(const char* text);  // 1 x strlen(text) char
TARVIC_TESTHOST_API mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax,
                                            mxComplexity complexity);
TARVIC_TESTHOST_API mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields,
                                                  const char** fieldnames);
// A struct array owns its fields' values: mxSetField destroys the value it replaces, and
// mxDestroyArray destroys them all.
TARVIC_TESTHOST_API void mxSetField(mxArray* array, mwIndex index, const char* fieldname,
                                    mxArray* value);
TARVIC_TESTHOST_API mxArray* mxGetField(const mxArray* array, mwIndex index, const char* fieldname);
TARVIC_TESTHOST_API void mxDestroyArray(mxArray* array);

// Class and shape.
TARVIC_TESTHOST_API mxClassID mxGetClassID(const mxArray* array);
TARVIC_TESTHOST_API bool mxIsNumeric(const mxArray* array);  // not logical, not char
TARVIC_TESTHOST_API bool mxIsSingle(const mxArray* array);
TARVIC_TESTHOST_API bool mxIsDouble(const mxArray* array);
TARVIC_TESTHOST_API bool mxIsChar(const mxArray* array);
TARVIC_TESTHOST_API bool mxIsStruct(const mxArray* array);
TARVIC_TESTHOST_API bool mxIsComplex(const mxArray* array);
TARVIC_TESTHOST_API bool mxIsSparse(const mxArray* array);
TARVIC_TESTHOST_API mwSize mxGetNumberOfDimensions(const mxArray* array);  // at least 2
TARVIC_TESTHOST_API const mwSize* mxGetDimensions(const mxArray* array);
TARVIC_TESTHOST_API size_t mxGetM(const mxArray* array);
TARVIC_TESTHOST_API size_t mxGetN(const mxArray* array);  // product of dimensions 2 and up
TARVIC_TESTHOST_API size_t mxGetNumberOfElements(const mxArray* array);

// Data. mxGetData gives the real part of a numeric array; mxGetPr of a double array.
TARVIC_TESTHOST_API void* mxGetData(const mxArray* array);
TARVIC_TESTHOST_API void* mxGetImagData(const mxArray* array);
TARVIC_TESTHOST_API double* mxGetPr(const mxArray* array);
// The first element of a numeric or logical array as a double (0 when it has none).
TARVIC_TESTHOST_API double mxGetScalar(const mxArray* array);

// Text. mxGetString copies at most length - 1 characters and terminates them; it returns
// 0 when the whole text fitted, 1 when it was cut or the array is no character array (the
// buffer is then left as it was). mxArrayToString returns a new copy to release with mxFree, or
// null for an array that is no character array.
TARVIC_TESTHOST_API int mxGetString(const mxArray* array, char* buffer, mwSize length);
TARVIC_TESTHOST_API char* mxArrayToString(const mxArray* array);
TARVIC_TESTHOST_API void* mxMalloc(size_t size);
TARVIC_TESTHOST_API void mxFree(void* block);

// The plug-in's side: a counted lock against unloading, a handler the host calls before
// it unloads the plug-in, and errors. An error ends the call of mexFunction at once: the
// host returns to its caller, skipping every frame in between (no destructor runs).
TARVIC_TESTHOST_API void mexLock(void);
TARVIC_TESTHOST_API void mexUnlock(void);
TARVIC_TESTHOST_API bool mexIsLocked(void);
TARVIC_TESTHOST_API int mexAtExit(void (*handler)(void));
[[noreturn]] TARVIC_TESTHOST_API void mexErrMsgTxt(const char* message);
[[noreturn]] TARVIC_TESTHOST_API void mexErrMsgIdAndTxt(const char* identifier, const char* format,
                                                        ...);

// The plug-in's entry point.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // extern "C"
