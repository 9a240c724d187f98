#include "core/growth.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/random.h"
#include "core/sizes.h"

namespace tarvic {

namespace {

// From this many bytes a grown list goes to its tree itself rather than as a copy.
constexpr size_t kHandedOverFrom = size_t{1} << 20;

// Gives the first `used` entries of a grown list to the tree. The list itself where they
// are all of it, and it is full or large and at least half full: its storage then goes
// with the tree, and the workspace gets as much room again, untouched until the next tree
// needs it (a copy would leave the grown list's memory in use beside the tree's as long as
// the thread trains). Else an exact copy: the workspace keeps the room for the next tree.
template <typename T>
void handOver(std::vector<T>& grown, size_t used, std::vector<T>& tree) {
  const size_t room = grown.capacity();
  const bool large = used * sizeof(T) >= kHandedOverFrom && room <= 2 * used;
  if (grown.size() == used && (room == used || large)) {
    tree.swap(grown);
    grown.clear();
    if (large) grown.reserve(room);
  } else {
    tree.assign(grown.begin(), grown.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

// Scans of a node evaluated together fill at most this many floats (4 MB) of a buffer.
constexpr int64_t kEvaluatedTogetherFloats = int64_t{1} << 20;

// A set of a node's samples is a bit each.
constexpr int32_t kMaxLeftSetSamples = 64;

// The draws of one split search, read by position from the state they start at: per
// feature trial the feature, then its threshold fractions. No scan draws, so none need be
// held, and the thread's generator passes them all at once.
class SearchDraws {
 public:
  SearchDraws(uint64_t start, int32_t thresholds)
      : start_(start), perFeature_(1 + static_cast<uint64_t>(thresholds)) {}
  // A feature of 0 to features - 1: trial f's own draw, or its draw without replacement
  // once drawDistinct has made them.
  int32_t feature(int32_t f, int32_t features) const {
    return distinct_ != nullptr ? distinct_[f] : indexOf(featureStep(f), features);
  }
  // The first `trials` features without replacement, by the same steps: a partial
  // Fisher-Yates over `order` (0 to features - 1, as it is left again), trial f swapping
  // place f with one from there on. Past `features` trials another round begins from the
  // order the last one left, so that every round tries each feature once.
  void drawDistinct(int32_t trials, int32_t features, int32_t* order, int32_t* drawn) {
    int32_t place = 0;
    for (int32_t f = 0; f < trials; ++f) {
      std::swap(order[place], order[place + indexOf(featureStep(f), features - place)]);
      drawn[f] = order[place];
      place = place + 1 == features ? 0 : place + 1;
    }
    // Undone in reverse, rather than the order written whole again for every node.
    for (int32_t f = trials - 1; f >= 0; --f) {
      place = place == 0 ? features - 1 : place - 1;
      std::swap(order[place], order[place + indexOf(featureStep(f), features - place)]);
    }
    distinct_ = drawn;
  }
  float fraction(int32_t f, int32_t t) const {
    return fractionOf(randomStepAt(
        start_, static_cast<uint64_t>(f) * perFeature_ + 1 + static_cast<uint64_t>(t)));
  }

 private:
  uint64_t featureStep(int32_t f) const {
    return randomStepAt(start_, static_cast<uint64_t>(f) * perFeature_);
  }

  uint64_t start_;
  uint64_t perFeature_;
  const int32_t* distinct_ = nullptr;
};

// How a node's features are scanned, chosen once per node.
struct ScanPlan {
  bool inOnePass = false;       // all in one pass over the node's rows (a sparse node)
  bool upFront = false;         // all before the trials (in one pass, or one by one)
  bool trialsTogether = false;  // the one threshold of every feature evaluated at once
};

// Skips a trial that repeats an earlier one's children, which has the same gain and so
// cannot win (the first of equal trials does): in a small node, one that sends the same
// samples left as any earlier trial of the node; else, with several thresholds, one of the
// same feature with the same left count (the left child only grows with the threshold).
class RepeatFilter {
 public:
  RepeatFilter(GrowthBuffers& growth, bool bySets, bool byCounts)
      : growth_(growth), bySets_(bySets), byCounts_(byCounts && !bySets) {
    growth_.leftSets.clear();
  }
  void startFeature() { growth_.leftCounts.clear(); }
  // Before the trial is evaluated.
  bool repeatsLeftSet(const float* values, int32_t count, float threshold) {
    if (!bySets_) return false;
    const uint64_t leftSet = TrainingData::leftSetOf(values, count, threshold);
    std::vector<uint64_t>& sets = growth_.leftSets;
    if (std::find(sets.begin(), sets.end(), leftSet) != sets.end()) return true;
    sets.push_back(leftSet);
    return false;
  }
  // After it is evaluated and found admissible.
  bool repeatsLeftCount(int32_t leftCount) {
    if (!byCounts_) return false;
    std::vector<int32_t>& counts = growth_.leftCounts;
    if (std::find(counts.begin(), counts.end(), leftCount) != counts.end()) return true;
    counts.push_back(leftCount);
    return false;
  }

 private:
  GrowthBuffers& growth_;
  bool bySets_;
  bool byCounts_;
};

// The best trial of a search so far.
struct BestTrial {
  bool found = false;
  double gain = kNoGain;
  int32_t feature = 0;
  float threshold = 0.0f;  // the split's
  float partition = 0.0f;  // what splits the scanned values: the threshold, or a rank
  Trial trial;
  const float* values = nullptr;

  // Takes the trial if its gain is higher (strictly: the first of equal trials wins, and
  // NaN never does); true when it did.
  bool offer(double trialGain, int32_t trialFeature, float trialThreshold, const Trial& t,
             const float* trialValues) {
    if (!(trialGain > gain)) return false;
    found = true;
    gain = trialGain;
    feature = trialFeature;
    threshold = trialThreshold;
    partition = trialThreshold;
    trial = t;
    values = trialValues;
    return true;
  }
};

// One tree's growth: drives the node type through the split search of every node and
// appends the nodes to the tree's list in pre-order.
class Growth {
 public:
  Growth(const Node& nodeType, const TrainingData& data, const Params& params, Workspace& workspace,
         TreeNodes& nodes, std::vector<double>& importance, std::vector<double>* splitGains)
      : node_(nodeType),
        data_(data),
        batch_(nodeType.batchEvaluation()),
        traits_(nodeType.searchTraits()),
        params_(params),
        w_(workspace),
        growth_(workspace.growth),
        nodes_(nodes),
        importance_(importance),
        splitGains_(splitGains),
        minLeafSamples_(params.minLeafSamples),
        best_(bestThresholds(params)),
        distinct_(distinctFeatures(params)),
        features_(std::max(params.numFeatureTrials, 0)),
        // A best-split search draws its features alone.
        thresholds_(best_ ? 0 : std::max(params.numThresholdTrials, 0)) {
    drawsPerSearch_ = static_cast<uint64_t>(int64_t{features_} * (1 + int64_t{thresholds_}));
  }

  void run(const ClassIndexLists& classIndexLists) {
    NodeRecord record = drawRoot(node_, data_, classIndexLists, w_);
    if (distinct_) {
      growth_.shuffled.resize(static_cast<size_t>(dimensionality_));
      std::iota(growth_.shuffled.begin(), growth_.shuffled.end(), 0);
      growth_.drawn.resize(static_cast<size_t>(features_));
    }
    node_.computeStatistics(w_, record);
    TreeNodes& grown = growth_.nodes;
    // The shares stay as they are: a buffer kept from tree to tree, as long as it needs to
    // be, whose entries are written right after their node is appended.
    grown.splits.clear();
    grown.sampleCounts.clear();
    // Pre-order, left subtree first: a split's right child waits until the left one's
    // whole subtree has grown.
    std::vector<std::pair<NodeRecord, int32_t>> waiting;  // with its parent's index
    int32_t parent = -1;
    for (;;) {
      NodeRecord left{};
      NodeRecord right{};
      const int32_t index = append(record, parent);
      if (searchSplit(record, index, left, right)) {
        waiting.emplace_back(right, index);
        record = left;
        parent = -1;
        continue;
      }
      if (waiting.empty()) break;
      record = waiting.back().first;
      parent = waiting.back().second;
      waiting.pop_back();
    }
    // All at once: the nodes' totals, chains of adds, overlap.
    node_.finalizeDistributions(grown.shares.data(), static_cast<int32_t>(grown.splits.size()));
    const size_t nodes = grown.splits.size();
    handOver(grown.shares, nodes * static_cast<size_t>(node_.numClasses()), nodes_.shares);
    handOver(grown.splits, nodes, nodes_.splits);
    handOver(grown.sampleCounts, nodes, nodes_.sampleCounts);
  }

 private:
  int32_t append(const NodeRecord& record, int32_t parentOfRight) {
    TreeNodes& grown = growth_.nodes;
    const auto index = static_cast<int32_t>(grown.splits.size());
    if (parentOfRight >= 0) grown.splits[static_cast<size_t>(parentOfRight)].right = index;
    // The lists grow four times at once: the storage they leave behind stays in the
    // thread's heap while the training lasts, a third of what they hold in the end.
    if (grown.splits.size() == grown.splits.capacity()) {
      const size_t more = std::max<size_t>(4 * grown.splits.capacity(), 1024);
      grown.splits.reserve(more);
      grown.sampleCounts.reserve(more);
    }
    // In place: a temporary would be stored in two parts and read back whole.
    grown.splits.emplace_back();
    grown.sampleCounts.push_back(record.count());
    // The shares from exactly a node's (a node of many classes may take much).
    const size_t sharesNeeded = elementCount(grown.splits.size(), sizeOf(node_.numClasses()));
    if (grown.shares.capacity() < sharesNeeded) {
      grown.shares.reserve(std::max(sharesNeeded, 4 * grown.shares.capacity()));
    }
    if (grown.shares.size() < sharesNeeded) grown.shares.resize(sharesNeeded);
    return index;
  }

  // The node's samples, row numbers of X.
  const int32_t* samplesOf(const NodeRecord& record) const {
    return growth_.samples[record.buffer].data() + record.begin;
  }

  float* sharesOf(int32_t index) {
    return growth_.nodes.shares.data() + static_cast<std::ptrdiff_t>(index) * node_.numClasses();
  }

  // The node ends as a leaf; false.
  bool leaf(const NodeRecord& record, int32_t index) {
    node_.keepStatistics(w_, record, sharesOf(index));
    return false;
  }

  // Stops without a search: a pure or empty node, or one at the depth limit.
  bool stopsHere(const NodeRecord& record) const {
    return record.impurity == 0.0 || depthLimitReached(record.id, params_.maxDepth) ||
           record.count() == 0;
  }

  // A split needs two non-empty children of at least minLeafSamples each.
  bool canSplit(int32_t count) const {
    const int32_t half = count / 2;
    return half >= 1 && half >= minLeafSamples_;
  }

  bool admissible(const Trial& trial) const {
    return trial.leftCount >= minLeafSamples_ && trial.rightCount >= minLeafSamples_;
  }

  ScanPlan planScans(const NodeRecord& record) const {
    ScanPlan plan;
    plan.inOnePass = data_.scansTogether(record.count(), features_);
    // A node type may evaluate the one threshold of every feature for all features at
    // once; a node too dense for a pass over its rows then scans its features one by one
    // into the same buffer, while that stays small.
    plan.trialsTogether = !best_ && thresholds_ == 1 && batch_ != nullptr &&
                          batch_->evaluatesTogether(record) &&
                          (plan.inOnePass || static_cast<int64_t>(features_) * record.count() <=
                                                 kEvaluatedTogetherFloats);
    plan.upFront = plan.inOnePass || plan.trialsTogether;
    return plan;
  }

  // Scans every feature before the trials, as the plan has it, and evaluates their trials
  // together where it says so.
  void scanUpFront(const ScanPlan& plan, const NodeRecord& record, const SearchDraws& draws) {
    const int32_t count = record.count();
    // Only grown: a resize after a smaller node would fill the difference again.
    const size_t scanned = static_cast<size_t>(features_) * static_cast<size_t>(count);
    if (growth_.scans.size() < scanned) growth_.scans.resize(scanned);
    growth_.ranges.resize(static_cast<size_t>(features_));
    growth_.features.resize(static_cast<size_t>(features_));
    for (int32_t f = 0; f < features_; ++f) {
      growth_.features[static_cast<size_t>(f)] = draws.feature(f, dimensionality_);
    }
    if (plan.inOnePass) {
      data_.scanFeatures(samplesOf(record), count, growth_.features.data(), features_,
                         growth_.scans.data(), growth_.ranges.data());
    } else {
      for (int32_t f = 0; f < features_; ++f) {
        const auto k = static_cast<size_t>(f);
        growth_.ranges[k] =
            data_.scanFeature(samplesOf(record), count, growth_.features[k],
                              growth_.scans.data() + static_cast<std::ptrdiff_t>(f) * count);
      }
    }
    if (!plan.trialsTogether) return;
    // A feature whose trials are skipped later is summed for nothing.
    growth_.thresholds.resize(static_cast<size_t>(features_));
    for (int32_t f = 0; f < features_; ++f) {
      const auto k = static_cast<size_t>(f);
      growth_.thresholds[k] = thresholdOf(growth_.ranges[k], draws.fraction(f, 0));
    }
    batch_->evaluateSplits(w_, record, growth_.scans.data(), features_, growth_.thresholds.data());
  }

  // A feature trial's values (in the plan's buffer) and their range.
  struct FeatureTrial {
    int32_t feature;
    float* values;
    ValueRange range;
    // Over a single value (or NaN) every threshold sends every sample left: its trials
    // leave a child empty and cannot win.
    bool splits() const { return range.high > range.low; }
  };

  FeatureTrial featureTrial(const ScanPlan& plan, const NodeRecord& record,
                            const SearchDraws& draws, int32_t f) {
    if (plan.upFront) {
      const auto k = static_cast<size_t>(f);
      return {growth_.features[k],
              growth_.scans.data() + static_cast<std::ptrdiff_t>(f) * record.count(),
              growth_.ranges[k]};
    }
    // One by one: the best trial's values stay in one buffer while the others scan into
    // the other.
    const int32_t feature = draws.feature(f, dimensionality_);
    float* values = growth_.values[scanBuffer_].data() + record.begin;
    return {feature, values, data_.scanFeature(samplesOf(record), record.count(), feature, values)};
  }

  // The node becomes a leaf (false) or splits into left and right (true).
  bool searchSplit(const NodeRecord& record, int32_t index, NodeRecord& left, NodeRecord& right) {
    if (stopsHere(record)) return leaf(record, index);
    if (!canSplit(record.count())) {
      skipRandomSteps(drawsPerSearch_);  // no trial could win: take the search's draws
      return leaf(record, index);
    }
    createChildren(node_, w_, record, left, right);
    SearchDraws draws(randomState(), thresholds_);
    skipRandomSteps(drawsPerSearch_);
    if (thresholds_ == 0 && !best_) return leaf(record, index);
    if (distinct_) {
      draws.drawDistinct(features_, dimensionality_, growth_.shuffled.data(), growth_.drawn.data());
    }

    const int32_t count = record.count();
    const ScanPlan plan = planScans(record);
    if (plan.upFront) scanUpFront(plan, record, draws);
    // Every admissible trial of two samples puts one on each side: the same two children
    // (maybe swapped), of weight 1/2 each, so the same gain, and the first one wins.
    const bool firstWins = count == 2 && traits_.impurityFollowsSamples;
    BestTrial best;
    scanBuffer_ = 0;
    if (best_) {
      searchBestThresholds(plan, record, draws, firstWins, best);
      if (!best.found) return leaf(record, index);
      applyBest(record, index, best, left, right);
      return true;
    }
    RepeatFilter repeats(growth_, count <= leftSetLimit_, thresholds_ > 1);
    for (int32_t f = 0; f < features_ && !(best.found && firstWins); ++f) {
      const FeatureTrial trial = featureTrial(plan, record, draws, f);
      if (!trial.splits()) continue;
      repeats.startFeature();
      bool bestHere = false;
      for (int32_t t = 0; t < thresholds_; ++t) {
        const float threshold = thresholdOf(trial.range, draws.fraction(f, t));
        if (repeats.repeatsLeftSet(trial.values, count, threshold)) continue;
        Trial evaluated;
        if (plan.trialsTogether) {
          batch_->takeSplit(w_, record, f, evaluated);
        } else {
          node_.evaluateSplit(w_, record, trial.values, threshold, evaluated);
        }
        if (!admissible(evaluated) || repeats.repeatsLeftCount(evaluated.leftCount)) continue;
        const double gain = node_.splitGain(w_, record, evaluated);
        if (best.offer(gain, trial.feature, threshold, evaluated, trial.values)) {
          w_.slots.keepTrial();
          bestHere = true;
          if (firstWins) break;
        }
      }
      if (bestHere && !plan.upFront) scanBuffer_ = 1 - scanBuffer_;
    }
    if (!best.found) return leaf(record, index);
    applyBest(record, index, best, left, right);
    return true;
  }

  // The features' trials of a best-split search, one per feature: its best threshold.
  void searchBestThresholds(const ScanPlan& plan, const NodeRecord& record,
                            const SearchDraws& draws, bool firstWins, BestTrial& best) {
    for (int32_t f = 0; f < features_ && !(best.found && firstWins); ++f) {
      const FeatureTrial trial = featureTrial(plan, record, draws, f);
      if (!trial.splits()) continue;
      if (offerBestThreshold(record, trial, best) && !plan.upFront) scanBuffer_ = 1 - scanBuffer_;
    }
  }

  // The feature's best threshold, offered to the search's best trial as a trial evaluated
  // by the node type; true when it became the best.
  bool offerBestThreshold(const NodeRecord& record, const FeatureTrial& trial, BestTrial& best) {
    const int32_t count = record.count();
    const FeatureRanks* ranks = data_.ranks();
    const bool ofRanks = data_.searchesRanks();
    if (ofRanks && node_.countsByRank(w_, ranks->distinctOf(trial.feature), count)) {
      float leftRank = 0.0f;
      float rightRank = 0.0f;
      const int32_t leftCount =
          node_.bestBoundaryOfRanks(w_, record, trial.values, ranks->distinctOf(trial.feature),
                                    minLeafSamples_, leftRank, rightRank);
      if (leftCount == 0 || !offerBoundary(record, trial, leftCount, leftRank, best)) return false;
      best.threshold = separatingThreshold(valueOfRank(record, trial, leftRank),
                                           valueOfRank(record, trial, rightRank));
      return true;
    }
    const ValueOrder order =
        ofRanks            ? growth_.order.orderOfRanks(trial.values, count, *ranks, trial.feature)
        : ranks != nullptr ? growth_.order.orderByRanks(trial.values, samplesOf(record), count,
                                                        *ranks, trial.feature)
                           : growth_.order.orderValues(trial.values, count);
    const int32_t leftCount = node_.bestBoundary(w_, record, trial.values, order, minLeafSamples_);
    if (leftCount == 0) return false;
    // Over ranks, the last left one splits the node as the threshold between the values does.
    const float partition = ofRanks ? order.value(leftCount - 1) : order.thresholdAt(leftCount);
    if (!offerBoundary(record, trial, leftCount, partition, best)) return false;
    if (ofRanks) {
      const int32_t* samples = samplesOf(record);
      best.threshold =
          separatingThreshold(data_.valueOf(samples[order.position(leftCount - 1)], trial.feature),
                              data_.valueOf(samples[order.position(leftCount)], trial.feature));
    }
    return true;
  }

  // The boundary's trial (leftCount samples left), split by `partition`, offered to the
  // best trial.
  bool offerBoundary(const NodeRecord& record, const FeatureTrial& trial, int32_t leftCount,
                     float partition, BestTrial& best) {
    Trial evaluated;
    if (node_.bestBoundaryLeavesTrial()) {
      evaluated.leftCount = leftCount;
      evaluated.rightCount = record.count() - leftCount;
    } else {
      node_.evaluateSplit(w_, record, trial.values, partition, evaluated);
    }
    if (!admissible(evaluated)) return false;  // it is: the threshold separates the boundary
    const double gain = node_.splitGain(w_, record, evaluated);
    if (!best.offer(gain, trial.feature, partition, evaluated, trial.values)) return false;
    w_.slots.keepTrial();
    return true;
  }

  // X's value of the feature's rank `rank`, which a sample of the node has.
  float valueOfRank(const NodeRecord& record, const FeatureTrial& trial, float rank) const {
    int32_t i = 0;
    while (trial.values[i] != rank) ++i;
    return data_.valueOf(samplesOf(record)[i], trial.feature);
  }

  void applyBest(const NodeRecord& record, int32_t index, const BestTrial& best, NodeRecord& left,
                 NodeRecord& right) {
    const int32_t middle = record.begin + best.trial.leftCount;
    left.begin = record.begin;
    left.end = middle;
    left.impurity = best.trial.leftImpurity;
    right.begin = middle;
    right.end = record.end;
    right.impurity = best.trial.rightImpurity;
    node_.applySplit(w_, record, best.values, best.partition, left, right);
    // The applied children are the best trial's, so they are admissible too.
    TreeNodes::Split& split = growth_.nodes.splits[static_cast<size_t>(index)];
    split.threshold = best.threshold;
    split.feature = best.feature;
    node_.keepStatistics(w_, record, sharesOf(index));
    importance_[static_cast<size_t>(best.feature)] +=
        node_.impurityScale() == ImpurityScale::kTotal
            ? best.gain
            : best.gain * node_.importanceWeight(w_, record);
    if (splitGains_ != nullptr) splitGains_->push_back(best.gain);
  }

  const Node& node_;
  const TrainingData& data_;
  const BatchEvaluation* batch_;
  const SearchTraits traits_;
  const Params& params_;
  Workspace& w_;
  GrowthBuffers& growth_;
  TreeNodes& nodes_;
  std::vector<double>& importance_;
  std::vector<double>* splitGains_;
  int32_t minLeafSamples_;
  bool best_;      // the best threshold of each feature, not random ones
  bool distinct_;  // features drawn without replacement
  int32_t features_;
  int32_t thresholds_;
  int32_t dimensionality_ = node_.params().dimensionality;  // features are drawn among
  int32_t leftSetLimit_ = std::min(traits_.leftSetSamples, kMaxLeftSetSamples);
  uint64_t drawsPerSearch_ = 0;
  int32_t scanBuffer_ = 0;
};

}  // namespace

bool depthLimitReached(int64_t id, int32_t maxDepth) {
  if (maxDepth <= 0) return true;
  if (maxDepth > 62) return false;  // ids of depth 63 do not fit; callers cap maxDepth
  return id >= (int64_t{1} << maxDepth) - 1;
}

NodeRecord drawRoot(const Node& nodeType, const TrainingData& data,
                    const ClassIndexLists& classIndexLists, Workspace& w) {
  std::vector<int32_t>& samples = w.growth.samples[0];
  drawRootSamples(nodeType.params(), data.rows(), classIndexLists, samples, w.growth.samples[1]);
  const size_t positions = samples.size();
  w.growth.samples[1].resize(positions);
  w.growth.values[0].resize(positions);
  w.growth.values[1].resize(positions);
  if (bestThresholds(nodeType.params())) w.growth.order.reserve(static_cast<int32_t>(positions));
  nodeType.reserveSlots(w, StatisticsSlots::kRoot);
  return NodeRecord{0, 0, 0, static_cast<int32_t>(positions), 0, StatisticsSlots::kRoot, 0.0};
}

void createChildren(const Node& nodeType, Workspace& w, const NodeRecord& node, NodeRecord& left,
                    NodeRecord& right) {
  const int32_t depth = node.depth + 1;
  left = {2 * node.id + 1, depth, 0, 0, 1 - node.buffer, StatisticsSlots::ofNode(depth, 0), 0.0};
  right = {2 * node.id + 2, depth, 0, 0, 1 - node.buffer, StatisticsSlots::ofNode(depth, 1), 0.0};
  nodeType.reserveSlots(w, right.slot);
}

void growTree(const Node& nodeType, const TrainingData& data, const Params& params,
              const ClassIndexLists& classIndexLists, Workspace& w, TreeNodes& nodes,
              std::vector<double>& importance, std::vector<double>* splitGains) {
  Growth(nodeType, data, params, w, nodes, importance, splitGains).run(classIndexLists);
}

}  // namespace tarvic
