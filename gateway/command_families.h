// What the command families share, for the one command table of commands.cpp: the call
// record, the output rows, and each family's commands.
#pragma once

#include <algorithm>
#include <vector>

#include "gateway/owned_array.h"
#include "mex.h"

namespace tarvic::commands {

// One call as the host made it.
struct Call {
  int nlhs;
  mxArray** plhs;
  int nrhs;
  const mxArray** prhs;

  // Output k was asked for (slot 0 always exists: a host keeps it as its answer).
  bool wants(int k) const { return k == 0 || k < nlhs; }
};

inline OwnedArray doubleRow(const std::vector<double>& values) {
  OwnedArray row(mxCreateDoubleMatrix(1, values.size(), mxREAL));
  std::copy(values.begin(), values.end(), mxGetPr(row.get()));
  return row;
}

// The forest itself (forest_commands.cpp).
void newForest(const Call& call);
void deleteForest(const Call& call);
void forestInfo(const Call& call);
void threads(const Call& call);
void noCommand(const Call& call);

// Growing it (training_commands.cpp).
void train(const Call& call);
void mergeForests(const Call& call);

// Its files and bytes (model_commands.cpp).
void writeForest(const Call& call);
void saveForest(const Call& call);
void loadForest(const Call& call);
void serializeForest(const Call& call);
void deserializeForest(const Call& call);

// What it says about data (report_commands.cpp).
void test(const Call& call);
void quantilesCommand(const Call& call);
void errorCommand(const Call& call);
void outOfBagCommand(const Call& call);
void importanceCommand(const Call& call);

}  // namespace tarvic::commands
