/*
 * Grows regression nodes from sums of responses held in per-thread scratch, so that a trial costs
 * one pass over the node's rows and a gain only a few divisions. computeStatistics gathers the
 * root's responses in sample order; each trial then leaves its children's sums in the two trial
 * slots, either directly through evaluateSplit or through evaluateSplits followed by takeSplit,
 * and splitGain reads them there. applySplit starts from the sums in the best-trial slots, moves
 * rows and samples into the other buffer and completes the children's statistics, from which the
 * next level's trials start. Slots must be reserved before any sums are read or written.
 */
#include "core/node_reg.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "core/kernels/response_sums.h"
#include "core/sizes.h"
#include "core/value_rows.h"

namespace tarvic {

namespace {

// The sums of K trials of one output over a node's rows, side by side: per trial its left
// and right sums, and its right count. A sum that adds 0 for a sample of the other side is
// that side's sum in sample order (no sum is -0, so + 0 changes none).
template <int32_t K>
void sumTrials(const float* rows, int32_t count, const float* values, const float* thresholds,
               double* sums, int32_t* rights) {
  // Local accumulators cannot alias the output arrays, so they need not be written back to memory
  // for every sample.
  double left[K] = {};
  double right[K] = {};
  int32_t rightCount[K] = {};
  for (int32_t i = 0; i < count; ++i) {
    const auto y = static_cast<double>(rows[i]);
    for (int32_t k = 0; k < K; ++k) {
      // Values lie feature after feature, `count` per feature, in the same order as the rows: with
      // 100 rows, sample 7 of trial 2 is at 207.
      const bool toRight =
          goesRight(values[static_cast<std::ptrdiff_t>(k) * count + i], thresholds[k]);
      left[k] += toRight ? 0.0 : y;
      right[k] += toRight ? y : 0.0;
      rightCount[k] += toRight ? 1 : 0;
    }
  }
  for (int32_t k = 0; k < K; ++k) {
    sums[2 * k] = left[k];
    sums[2 * k + 1] = right[k];
    rights[k] = rightCount[k];
  }
}

// The trials of features (at most 4 at a time, whose sums then overlap).
void sumTrialsOf(const float* rows, int32_t count, const float* values, int32_t features,
                 const float* thresholds, double* sums, int32_t* rights) {
  // Seven features go as a group of four and a group of three. The sums advance by 2 * f because
  // each trial writes two doubles, while thresholds and counts advance by f.
  for (int32_t f = 0; f < features; f += 4) {
    const float* at = values + static_cast<std::ptrdiff_t>(f) * count;
    switch (std::min(features - f, 4)) {
      case 4:
        sumTrials<4>(rows, count, at, thresholds + f, sums + 2 * f, rights + f);
        break;
      case 3:
        sumTrials<3>(rows, count, at, thresholds + f, sums + 2 * f, rights + f);
        break;
      case 2:
        sumTrials<2>(rows, count, at, thresholds + f, sums + 2 * f, rights + f);
        break;
      default:
        sumTrials<1>(rows, count, at, thresholds + f, sums + 2 * f, rights + f);
    }
  }
}

// Each list's sum of squares in its order (that of adding +0 for the other child's samples
// too), the two chains side by side.
void sumSquaresOfBoth(const float* a, int32_t aCount, const float* b, int32_t bCount,
                      double& aSquares, double& bSquares) {
  double x = 0.0;
  double y = 0.0;
  // The common length is summed in step, and then at most one of the two tails has anything left:
  // with 5 and 3 entries, three shared steps and two more for a.
  const int32_t both = std::min(aCount, bCount);
  for (int32_t i = 0; i < both; ++i) {
    const auto u = static_cast<double>(a[i]);
    const auto v = static_cast<double>(b[i]);
    x += u * u;
    y += v * v;
  }
  for (int32_t i = both; i < aCount; ++i) {
    const auto u = static_cast<double>(a[i]);
    x += u * u;
  }
  for (int32_t i = both; i < bCount; ++i) {
    const auto v = static_cast<double>(b[i]);
    y += v * v;
  }
  aSquares = x;
  bSquares = y;
}

}  // namespace

double impurityOfSums(const double* sums, int32_t outputs, int32_t count, bool pure) {
  // This test must come before the one for `pure`: equalRows calls zero rows equal, and an empty
  // node would otherwise get 0 instead of kEmptyImpurity.
  if (count == 0) return kEmptyImpurity;
  if (pure) return 0.0;
  const auto n = static_cast<double>(count);
  double impurity = 0.0;
  for (int32_t o = 0; o < outputs; ++o) {
    const double sum = sums[o];
    // Rounding can push the difference slightly below zero, hence the clamp. Responses 1, 2, 3, 10
    // have sum 16 and squares 114, which gives 114 - 256 / 4 = 50.
    impurity += std::max(0.0, sums[outputs + o] - sum * sum / n);
  }
  return impurity;
}

// Both counts must be positive, since each is a divisor. For responses 1, 2 | 3, 10 the sums are 3
// and 13 and the node's is 16: 9 / 2 + 169 / 2 - 256 / 4 = 25.
double gainOfSums(const double* left, int32_t leftCount, const double* right, int32_t rightCount,
                  const double* node, int32_t outputs) {
  const auto nL = static_cast<double>(leftCount);
  const auto nR = static_cast<double>(rightCount);
  const auto n = static_cast<double>(leftCount + rightCount);
  double gain = 0.0;
  for (int32_t o = 0; o < outputs; ++o) {
    gain += left[o] * left[o] / nL + right[o] * right[o] / nR - node[o] * node[o] / n;
  }
  return gain;
}

bool equalRows(const float* rows, int32_t count, int32_t outputs) {
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(count) * outputs;
  // Starts at the second row and compares each entry with the first row's entry of the same
  // output: with two outputs, entry 5 is checked against entry 1. No rows or a single row count as
  // equal, and a NaN in a later row makes the rows unequal.
  for (std::ptrdiff_t k = outputs; k < size; ++k) {
    if (rows[k] != rows[k % outputs]) return false;
  }
  return true;
}

bool sumsAreExact(const float* responses, int32_t count) {
  double total = 0.0;
  float smallest = std::numeric_limits<float>::infinity();
  for (int32_t i = 0; i < count; ++i) {
    const float size = std::fabs(responses[i]);
    total += static_cast<double>(size);
    // Zeros are left out because they are multiples of any unit; they would otherwise hide the
    // smallest real magnitude.
    if (size > 0.0f && size < smallest) smallest = size;
  }
  // Written as a negated comparison so that a NaN total fails too. Finite floats cannot add up to
  // infinity in double at these counts, so an infinite total means an infinite response.
  if (!(total < std::numeric_limits<double>::infinity())) return false;  // Inf or NaN
  // Also the answer for an empty list, and it keeps infinity away from ilogb below.
  if (smallest == std::numeric_limits<float>::infinity()) return true;   // all zero
  // A float of exponent e has a unit of 2^(e - 23); one below the normal range 2^-149.
  const int unit = std::max(std::ilogb(smallest), -126) - 23;
  // If the smallest magnitude is 0.5, its exponent is -1 and the unit 2^-24, so the magnitudes may
  // add up to 2^28 at most.
  return total <= std::ldexp(1.0, 52 + unit);
}

// The exactness test reads responses_, so that member has to stay declared before exactResponses_.
// With several outputs the test is skipped and the flag is false.
NodeREG::NodeREG(const Params& params, const MatrixView& Y, int32_t rows)
    : Node(params, ImpurityScale::kTotal),
      responses_(valueRowsOf(Y, rows, params.numClasses)),
      exactResponses_(params.numClasses == 1 && sumsAreExact(responses_.data(), rows)) {}

void NodeREG::addFootprint(Footprint& f, const Params& params, int32_t rows) {
  // For 1000 rows and 3 outputs this is 3000 floats: 12000 bytes shared, 24000 per thread for the
  // two buffers, and 48 bytes per slot.
  const uint64_t rowFloats = sizeProduct(sizeOf(rows), sizeOf(params.numClasses));
  f.shared = sizeSum(f.shared, sizeProduct(rowFloats, sizeof(float)));  // the responses
  // The responses beside the samples in both buffers.
  f.perThread = sizeSum(f.perThread, sizeProduct(rowFloats, 2 * sizeof(float)));
  // A slot's sums and squares.
  f.perSlot = sizeSum(f.perSlot, sizeProduct(sizeOf(params.numClasses), 2 * sizeof(double)));
}

std::unique_ptr<NodeScratch> NodeREG::makeScratch() const { return std::make_unique<Scratch>(); }

// Takes the index of the last slot, hence the + 1, and only ever grows the arrays. Growing may
// move them, so a pointer from sumsOf must not be kept across this call.
void NodeREG::reserveTypeSlots(Workspace& w, int32_t lastSlot) const {
  const size_t doubles = elementCount(sizeOf(lastSlot + 1), sizeOf(2 * numClasses()));
  Scratch& scratch = scratchOf(w);
  if (scratch.sums.size() < doubles) scratch.sums.resize(doubles);
  const auto slots = static_cast<size_t>(lastSlot + 1);
  if (scratch.exact.size() < slots) scratch.exact.resize(slots);
}

// With two outputs, slot 3 begins at double 12: its sums are at 12 and 13, its squares at 14 and
// 15. Trials fill only the first half.
double* NodeREG::sumsOf(Workspace& w, int32_t slot) const {
  return scratchOf(w).sums.data() + static_cast<std::ptrdiff_t>(slot) * 2 * numClasses();
}

// The count must be positive, as it is the divisor for every output.
void NodeREG::keepMeans(Workspace& w, int32_t slot, const double* sums, int32_t count) const {
  float* means = w.slots.distribution(slot);
  const auto n = static_cast<double>(count);
  for (int32_t o = 0; o < numClasses(); ++o) means[o] = static_cast<float>(sums[o] / n);
}

void NodeREG::computeStatistics(Workspace& w, NodeRecord& root) const {
  const int32_t outputs = numClasses();
  const int32_t count = root.count();
  Scratch& scratch = scratchOf(w);
  const size_t size = static_cast<size_t>(count) * static_cast<size_t>(outputs);
  // Both buffers get the full size here because applySplit writes a node's rows into the other
  // buffer at the same offsets.
  for (auto& buffer : scratch.rows) buffer.resize(size);
  const int32_t* samples = w.growth.samples[0].data();
  float* rows = scratch.rows[0].data();
  for (int32_t k = 0; k < count; ++k) {
    // A sample drawn more than once gets its responses copied once per draw, so later passes need
    // neither a lookup nor a weight.
    std::copy_n(responses_.data() + static_cast<std::ptrdiff_t>(samples[k]) * outputs, outputs,
                rows + static_cast<std::ptrdiff_t>(k) * outputs);
  }
  double* sums = sumsOf(w, root.slot);
  // The slot may still hold the sums of an earlier node, so both halves are cleared before adding.
  std::fill_n(sums, 2 * outputs, 0.0);
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t o = 0; o < outputs; ++o) {
      const auto y = static_cast<double>(rows[static_cast<std::ptrdiff_t>(k) * outputs + o]);
      sums[o] += y;
      sums[outputs + o] += y * y;
    }
  }
  keepMeans(w, root.slot, sums, count);
  root.impurity = impurityOfSums(sums, outputs, count, equalRows(rows, count, outputs));
  // The root's own rows are tested, not the training-wide flag: repeated draws can raise the total
  // above the bound, and a subset can lose the tiny response that broke it.
  scratch.exact[static_cast<size_t>(root.slot)] = outputs == 1 && sumsAreExact(rows, count);
}

void NodeREG::sumTrials(Workspace& w, const NodeRecord& node, const float* values, int32_t trials,
                        const float* thresholds, double* sums, int32_t* rights) const {
  Scratch& scratch = scratchOf(w);
  const float* rows = scratch.rows[node.buffer].data() + node.begin;
  const int32_t count = node.count();
  // Without exactness, the node's sum less the left one could differ in its last bits from the
  // right child's sum in sample order, so both sides are summed in full.
  if (!scratch.exact[static_cast<size_t>(node.slot)]) {
    sumTrialsOf(rows, count, values, trials, thresholds, sums, rights);
    return;
  }
  // The left sums and counts first, then spread in place from the last trial on.
  responseKernels().sumLeftSides(rows, count, values, trials, thresholds, sums, rights);
  const double total = sumsOf(w, node.slot)[0];
  // Going backwards keeps unread left sums intact. With three trials, k = 2 writes entries 4 and
  // 5, k = 1 writes 2 and 3, and k = 0 writes 0 and 1; going forwards, the first step would
  // overwrite the left sum of trial 1.
  for (int32_t k = trials - 1; k >= 0; --k) {
    const double left = sums[k];
    sums[2 * k] = left;
    sums[2 * k + 1] = total - left;
    // The kernel left the left child's count here, so the right count is what remains of the node.
    rights[k] = count - rights[k];
  }
}

void NodeREG::evaluateSplit(Workspace& w, const NodeRecord& node, const float* values,
                            float threshold, Trial& trial) const {
  const int32_t outputs = numClasses();
  const int32_t count = node.count();
  const float* rows =
      scratchOf(w).rows[node.buffer].data() + static_cast<std::ptrdiff_t>(node.begin) * outputs;
  double* left = sumsOf(w, w.slots.trialLeft());
  double* right = sumsOf(w, w.slots.trialRight());
  int32_t rightCount = 0;
  if (outputs == 1) {
    double sums[2];
    // Uses the same routine as evaluateSplits, so a trial has the same bits whether it is
    // evaluated alone or with others.
    sumTrials(w, node, values, 1, &threshold, sums, &rightCount);
    left[0] = sums[0];
    right[0] = sums[1];
  } else {
    std::fill_n(left, outputs, 0.0);
    std::fill_n(right, outputs, 0.0);
    for (int32_t i = 0; i < count; ++i) {
      const bool toRight = goesRight(values[i], threshold);
      double* side = toRight ? right : left;
      rightCount += toRight ? 1 : 0;
      const float* row = rows + static_cast<std::ptrdiff_t>(i) * outputs;
      for (int32_t o = 0; o < outputs; ++o) side[o] += static_cast<double>(row[o]);
    }
  }
  trial.rightCount = rightCount;
  trial.leftCount = count - rightCount;
}

bool NodeREG::evaluatesTogether(const NodeRecord& /*node*/) const {
  // Decided for the whole training, not per node. A node whose own sums are exact may still be
  // batched, and sumTrials then takes the faster way for it.
  return numClasses() == 1 && !exactResponses_;
}

void NodeREG::evaluateSplits(Workspace& w, const NodeRecord& node, const float* values,
                             int32_t features, const float* thresholds) const {
  Scratch& scratch = scratchOf(w);
  // A negative feature count would turn into a huge size once converted, so it is treated as none.
  const auto trials = static_cast<size_t>(std::max(features, 0));
  if (scratch.trialSums.size() < 2 * trials) scratch.trialSums.resize(2 * trials);
  if (scratch.trialRights.size() < trials) scratch.trialRights.resize(trials);
  sumTrials(w, node, values, features, thresholds, scratch.trialSums.data(),
            scratch.trialRights.data());
}

// Reads the results of the latest evaluateSplits call, which must have been for this same node;
// the next such call overwrites them.
void NodeREG::takeSplit(Workspace& w, const NodeRecord& node, int32_t k, Trial& trial) const {
  const double* sums = scratchOf(w).trialSums.data() + static_cast<std::ptrdiff_t>(2) * k;
  sumsOf(w, w.slots.trialLeft())[0] = sums[0];
  sumsOf(w, w.slots.trialRight())[0] = sums[1];
  trial.rightCount = scratchOf(w).trialRights[static_cast<size_t>(k)];
  trial.leftCount = node.count() - trial.rightCount;
}

double NodeREG::splitGain(Workspace& w, const NodeRecord& node, Trial& trial) const {
  // A trial that leaves one side empty is refused before gainOfSums would divide by its count.
  if (!(trial.leftCount > 0 && trial.rightCount > 0)) return kNoGain;
  return gainOfSums(sumsOf(w, w.slots.trialLeft()), trial.leftCount,
                    sumsOf(w, w.slots.trialRight()), trial.rightCount, sumsOf(w, node.slot),
                    numClasses());
}

int32_t NodeREG::bestBoundary(Workspace& w, const NodeRecord& node, const float* /*values*/,
                              const ValueOrder& order, int32_t minLeafSamples) const {
  const int32_t outputs = numClasses();
  const int32_t count = order.count;
  const float* rows =
      scratchOf(w).rows[node.buffer].data() + static_cast<std::ptrdiff_t>(node.begin) * outputs;
  const double* own = sumsOf(w, node.slot);
  double* left = sumsOf(w, w.slots.trialLeft());
  double* right = sumsOf(w, w.slots.trialRight());
  std::fill_n(left, outputs, 0.0);
  double bestGain = kNoGain;
  int32_t bestLeft = 0;
  for (int32_t k = 0; k < count; ++k) {
    // At this point `left` holds the first k samples in value order, since sample k is added only
    // after the test. Every sample must still be added when its boundary is not admissible.
    if (order.boundaryAt(k) && k >= minLeafSamples && count - k >= minLeafSamples) {
      for (int32_t o = 0; o < outputs; ++o) right[o] = own[o] - left[o];
      const double gain = gainOfSums(left, k, right, count - k, own, outputs);
      // The strict comparison keeps the first of equal gains. Responses 1, 2, 3, 10 at distinct
      // ascending values gain 12, 25 and 48 at k = 1, 2, 3, so 3 is returned for a minimum leaf of
      // 1, and 2 for a minimum of 2. A result of 0 means no boundary qualified.
      if (gain > bestGain) {
        bestGain = gain;
        bestLeft = k;
      }
    }
    const float* row = rows + static_cast<std::ptrdiff_t>(order.position(k)) * outputs;
    for (int32_t o = 0; o < outputs; ++o) left[o] += static_cast<double>(row[o]);
  }
  return bestLeft;
}

// Needs both child records to have their slots and counts set already, and the left count to match
// what goesRight yields for these values; the right child's block begins right after it.
void NodeREG::applySplit(Workspace& w, const NodeRecord& node, const float* values, float threshold,
                         NodeRecord& left, NodeRecord& right) const {
  const int32_t outputs = numClasses();
  const int32_t count = node.count();
  Scratch& scratch = scratchOf(w);
  const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(node.begin) * outputs;
  const float* from = scratch.rows[node.buffer].data() + first;
  float* to = scratch.rows[1 - node.buffer].data() + first;
  const int32_t* fromSamples = w.growth.samples[node.buffer].data() + node.begin;
  int32_t* toSamples = w.growth.samples[1 - node.buffer].data() + node.begin;
  // The best trial's sums are the children's own (the same samples in the same order); their
  // squares are summed on the way, in that order.
  double* leftSums = sumsOf(w, left.slot);
  double* rightSums = sumsOf(w, right.slot);
  std::copy_n(sumsOf(w, w.slots.bestLeft()), outputs, leftSums);
  std::copy_n(sumsOf(w, w.slots.bestRight()), outputs, rightSums);
  int32_t leftAt = 0;
  int32_t rightAt = left.count();
  if (outputs == 1) {
    // The side picks the place by a mask, not a branch: random thresholds make it
    // unpredictable.
    for (int32_t i = 0; i < count; ++i) {
      const int32_t toRight = goesRight(values[i], threshold) ? 1 : 0;
      // -toRight is either 0 or all ones. With leftAt 2 and rightAt 5 the xor is 7: masked out it
      // leaves 2, kept it gives 2 ^ 7 = 5.
      const int32_t at = leftAt ^ ((leftAt ^ rightAt) & -toRight);
      toSamples[at] = fromSamples[i];
      to[at] = from[i];
      leftAt += 1 - toRight;
      rightAt += toRight;
    }
    // Runs after the move because it reads each child's rows as one contiguous block. With one
    // output, entry 1 of a slot is its sum of squares.
    sumSquaresOfBoth(to, left.count(), to + left.count(), right.count(), leftSums[1], rightSums[1]);
    // Sums exact over a node are exact over any part of it.
    const bool exact = scratch.exact[static_cast<size_t>(node.slot)] != 0;
    // An inexact parent's child is tested afresh, as it may have lost the response that broke
    // exactness; for an exact parent the scan is skipped.
    scratch.exact[static_cast<size_t>(left.slot)] = exact || sumsAreExact(to, left.count());
    scratch.exact[static_cast<size_t>(right.slot)] =
        exact || sumsAreExact(to + left.count(), right.count());
  } else {
    // Only the squares are cleared; the sums in the first half were just copied from the best
    // trial.
    std::fill_n(leftSums + outputs, outputs, 0.0);
    std::fill_n(rightSums + outputs, outputs, 0.0);
    for (int32_t i = 0; i < count; ++i) {
      const bool toRight = goesRight(values[i], threshold);
      const int32_t at = toRight ? rightAt : leftAt;
      // Both places only move forward, so each child keeps its samples in the parent's order, on
      // which the copied sums depend.
      toSamples[at] = fromSamples[i];
      const float* row = from + static_cast<std::ptrdiff_t>(i) * outputs;
      std::copy_n(row, outputs, to + static_cast<std::ptrdiff_t>(at) * outputs);
      double* squares = (toRight ? rightSums : leftSums) + outputs;
      for (int32_t o = 0; o < outputs; ++o) {
        const auto y = static_cast<double>(row[o]);
        squares[o] += y * y;
      }
      leftAt += toRight ? 0 : 1;
      rightAt += toRight ? 1 : 0;
    }
  }
  const float* rightRows = to + static_cast<std::ptrdiff_t>(left.count()) * outputs;
  keepMeans(w, left.slot, leftSums, left.count());
  keepMeans(w, right.slot, rightSums, right.count());
  left.impurity =
      impurityOfSums(leftSums, outputs, left.count(), equalRows(to, left.count(), outputs));
  right.impurity = impurityOfSums(rightSums, outputs, right.count(),
                                  equalRows(rightRows, right.count(), outputs));
}

}  // namespace tarvic
