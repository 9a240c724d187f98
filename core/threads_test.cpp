// The bound on the number of threads.
#include "core/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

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

// Every piece runs once, and a slot is one thread's at a time: its pieces never overlap.
void expectEveryPieceOnceInSlots(int64_t count, int32_t threads) {
  std::vector<std::atomic<int32_t>> runs(static_cast<size_t>(count));
  std::vector<std::atomic<int32_t>> inSlot(static_cast<size_t>(threads));
  std::atomic<int32_t> overlaps{0};
  std::atomic<int32_t> badSlots{0};
  runPieces(count, threads, [&](int64_t piece, int32_t slot) {
    if (slot < 0 || slot >= threads) {
      ++badSlots;
      return;
    }
    if (inSlot[static_cast<size_t>(slot)].fetch_add(1) != 0) ++overlaps;
    volatile int32_t spin = 0;
    for (int32_t k = 0; k < 1000 * static_cast<int32_t>(piece % 7); ++k) spin = spin + 1;
    ++runs[static_cast<size_t>(piece)];
    inSlot[static_cast<size_t>(slot)].fetch_sub(1);
  });
  EXPECT_EQ(badSlots.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  for (int64_t piece = 0; piece < count; ++piece) {
    ASSERT_EQ(runs[static_cast<size_t>(piece)].load(), 1) << count << " pieces, piece " << piece;
  }
}

TEST(Threads, PiecesRunOnceEachInSlotsOfTheirOwn) {
  for (const int32_t threads : {1, 2, 5, 16})
    for (const int64_t count : {0, 1, 3, 100, 5000}) expectEveryPieceOnceInSlots(count, threads);
  // Calls one after another meet workers still leaving the last one.
  for (int32_t call = 0; call < 200; ++call) expectEveryPieceOnceInSlots(call % 9, 4);
  // After the workers end they start again.
  endPieceWorkers();
  expectEveryPieceOnceInSlots(50, 6);
}

TEST(Threads, TheFirstFailureByPieceIsRethrownAfterAllRan) {
  for (const int32_t threads : {1, 6}) {
    std::atomic<int32_t> ran{0};
    try {
      runPieces(40, threads, [&](int64_t piece, int32_t) {
        ++ran;
        if (piece == 17 || piece == 31) throw std::runtime_error(std::to_string(piece));
      });
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "17");
    }
    EXPECT_EQ(ran.load(), 40);
  }
}

TEST(Threads, NestedAndConcurrentCallsRunAllTheirPieces) {
  std::atomic<int32_t> inner{0};
  runPieces(8, 4, [&](int64_t, int32_t) {
    runPieces(5, 4, [&](int64_t, int32_t slot) { inner += slot == 0 ? 1 : 100; });
  });
  EXPECT_EQ(inner.load(), 40);  // nested calls run on their own thread, in slot 0
  std::vector<std::thread> callers;
  for (int32_t k = 0; k < 3; ++k) {
    callers.emplace_back([] {
      for (int32_t call = 0; call < 50; ++call) expectEveryPieceOnceInSlots(30, 5);
    });
  }
  for (std::thread& caller : callers) caller.join();
}

}  // namespace
}  // namespace tarvic
