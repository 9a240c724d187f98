// The commands of the plug-in. runCommand runs one call to its end and turns every
// failure into a Failure, having released everything the command held; only then may the
// host's error be raised (it does not return, and a host may raise it by throwing).
#pragma once

#include <string>

#include "mex.h"

namespace tarvic {

struct Failure {
  std::string identifier;  // "tarvic:<mnemonic>"; empty only when not even it could be made
  std::string message;
};

// True when the command succeeded; otherwise fills `failure`.
bool runCommand(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
                Failure& failure) noexcept;

}  // namespace tarvic
