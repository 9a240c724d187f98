// The plug-in's only entry point.
#include <cstdio>

#include "gateway/commands.h"
#include "gateway/unload.h"
#include "mex.h"

namespace {

// The host's error is raised from here, outside every try block, with nothing of the
// command left alive: the host may leave this function by throwing or by a long jump.
char errorIdentifier[64];
char errorMessage[1024];

}  // namespace

#if defined(_WIN32)
#define TARVIC_EXPORT __declspec(dllexport)
#else
#define TARVIC_EXPORT __attribute__((visibility("default")))
#endif

TARVIC_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  tarvic::registerUnloadHandler();
  {
    tarvic::Failure failure;
    if (tarvic::runCommand(nlhs, plhs, nrhs, prhs, failure)) return;
    std::snprintf(errorIdentifier, sizeof errorIdentifier, "%s", failure.identifier.c_str());
    std::snprintf(errorMessage, sizeof errorMessage, "%s",
                  failure.message.empty() ? "Out of memory." : failure.message.c_str());
  }
  if (errorIdentifier[0] == '\0') {
    mexErrMsgTxt(errorMessage);
  } else {
    mexErrMsgIdAndTxt(errorIdentifier, "%s", errorMessage);
  }
}
