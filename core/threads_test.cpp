// The bound on the number of threads.
#include "core/threads.h"

#include <gtest/gtest.h>

namespace tarvic {
namespace {

constexpr uint64_t kMegabyte = uint64_t{1} << 20;
constexpr uint64_t kGigabyte = kMegabyte << 10;

TEST(Threads, LimitIsAFewPerProcessorAndWhatTheStacksLeaveOfTheMemory) {
  struct Case {
    int32_t processors;
    uint64_t stack;
    uint64_t memory;
    int32_t limit;
  };
  const Case cases[] = {
      {8, 8 * kMegabyte, 64 * kGigabyte, 8 * kThreadsPerProcessor},
      {1, 8 * kMegabyte, 64 * kGigabyte, kThreadsAnyMachine},  // the floor for small machines
      {0, 8 * kMegabyte, 64 * kGigabyte, kThreadsAnyMachine},  // a runtime that counts none
      {256, 8 * kMegabyte, 2 * kGigabyte, 64},                 // a 32-bit address space
      {256, 512 * kMegabyte, 2 * kGigabyte, 1},                // huge stacks: one thread
      {4, 4 * kGigabyte, 1 * kGigabyte, 1},                    // never below one
      {4, 0, 1 * kGigabyte, 4 * kThreadsPerProcessor},
      {1 << 30, 1, UINT64_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threadLimit(c.processors, c.stack, c.memory), c.limit)
        << c.processors << " processors, " << c.stack << " B stacks, " << c.memory << " B";
  }
}

}  // namespace
}  // namespace tarvic
