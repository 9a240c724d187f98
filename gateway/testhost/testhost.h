// The host's side of the test host: calls a plug-in's mexFunction as MATLAB would, and
// shows what the plug-in left behind (arrays, text copies, locks).
#pragma once

#include <cstddef>

#include "mex.h"

namespace tarvic::testhost {

using MexFunction = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Plain text, so that nothing of the C++ library crosses between the host's module and its
// callers'.
struct CallError {
  char identifier[256];  // empty for an error raised by mexErrMsgTxt
  char message[4096];
};

// Calls entry with the inputs, as MATLAB does: plhs has at least max(nlhs, 1) slots, all
// cleared first (slot 0 may be set even when nlhs is 0). Returns true when the call
// returned and set its first nlhs outputs; the caller then owns the outputs. Returns
// false, with error filled, when the plug-in raised an error or left one of those
// outputs unset; the host has then released every output it had set. Arrays the plug-in
// made and did not return are not released (MATLAB would): liveArrays() shows them.
TARVIC_TESTHOST_API bool call(MexFunction entry, int nlhs, mxArray* plhs[], int nrhs,
                              const mxArray* prhs[], CallError* error);

// Arrays and mxMalloc blocks that exist now; a call that leaks shows here.
TARVIC_TESTHOST_API size_t liveArrays();
TARVIC_TESTHOST_API size_t liveBlocks();

// The plug-in lock's count (mexLock minus mexUnlock).
TARVIC_TESTHOST_API int lockCount();

// What the host does before it unloads the plug-in: runs the handler registered with
// mexAtExit, if any, and forgets it. Returns false when the plug-in is locked (nothing
// runs then; MATLAB would not unload it).
TARVIC_TESTHOST_API bool prepareUnload();

}  // namespace tarvic::testhost
