// The handle's value across builds: the record's address, in a 32-bit build sign-extended
// to 64 bits, of which a lookup reads only the low 32 bits. For records above 2 GB the
// calling thread's allocations can be served from memory placed there (operator new is
// replaced in this program); a 32-bit Windows program reaches it only when it is
// large-address-aware.
#include "gateway/object_handle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "gateway/testing/session.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

constexpr size_t kHighArenaBytes = size_t{8} << 20;
constexpr uintptr_t kTwoGigabytes = uintptr_t{1} << 31;

thread_local bool allocateHigh = false;
char* arenaBegin = nullptr;
char* arenaNext = nullptr;
char* arenaEnd = nullptr;

// As high in the address space as the system gives.
char* mapHighArena() {
#if defined(_WIN32)
  return static_cast<char*>(VirtualAlloc(nullptr, kHighArenaBytes,
                                         MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE));
#else
  void* p =
      mmap(nullptr, kHighArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
#endif
}

bool inArena(const void* p) { return arenaBegin != nullptr && p >= arenaBegin && p < arenaEnd; }

void* allocate(std::size_t size) {
  if (allocateHigh && arenaBegin != nullptr) {
    const size_t rounded = (size + 15) & ~size_t{15};
    if (rounded > static_cast<size_t>(arenaEnd - arenaNext)) throw std::bad_alloc();
    void* p = arenaNext;
    arenaNext += rounded;
    return p;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void release(void* p) noexcept {
  if (!inArena(p)) std::free(p);  // arena memory is never reused
}

// While one lives, the calling thread allocates from the high arena.
struct HighAllocations {
  HighAllocations() {
    if (arenaBegin == nullptr) {
      arenaBegin = arenaNext = mapHighArena();
      arenaEnd = arenaBegin == nullptr ? nullptr : arenaBegin + kHighArenaBytes;
    }
    allocateHigh = true;
  }
  ~HighAllocations() { allocateHigh = false; }
  HighAllocations(const HighAllocations&) = delete;
  HighAllocations& operator=(const HighAllocations&) = delete;
};

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace tarvic {
namespace {

using testing::handleValueOf;
using testing::Outcome;
using testing::Session;
using testing::singlesOf;

constexpr bool k32Bit = sizeof(void*) == 4;

std::vector<float> samples() {
  std::vector<float> X;
  for (int i = 0; i < 120; ++i) X.push_back(static_cast<float>((i * 37) % 101));
  return X;
}

std::vector<float> labels(const std::vector<float>& X) {
  std::vector<float> y;
  for (size_t r = 0; r < 60; ++r) y.push_back(X[r] + X[60 + r] > 100.0f ? 1.0f : 0.0f);
  return y;
}

uintptr_t recordAddress(const mxArray* handle) {
  return reinterpret_cast<uintptr_t>(&lookupHandle(handle));
}

// The value's high 32 bits replaced.
uint64_t withHighBits(uint64_t value, uint32_t high) {
  return (uint64_t{high} << 32) | (value & 0xFFFFFFFFu);
}

TEST(Handle, ValueOn32BitIsTheRecordsAddressSignExtended) {
  if (!k32Bit) GTEST_SKIP() << "a 64-bit value is a number of its own";
  Session s;
  mxArray* h = s.newForest(2, 2);
  ASSERT_NE(h, nullptr);
  const uint64_t value = handleValueOf(h);
  const auto low = static_cast<uint32_t>(value);
  EXPECT_EQ(low, recordAddress(h));
  EXPECT_EQ(value >> 32, (low & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0u);
  s.call({s.text("delete"), h}, 0);
}

// A deleted forest's record is where the allocator puts the next one; its handle must not
// name that forest.
TEST(Handle, NoValueIsGivenTwice) {
  Session s;
  const std::vector<float> X = samples();
  mxArray* Xa = s.singles(60, 2, X);
  std::set<uint64_t> given;
  std::vector<mxArray*> stale;
  for (int k = 0; k < 20; ++k) {
    mxArray* h = s.newForest(2, 2);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(given.insert(handleValueOf(h)).second) << k;
    stale.push_back(h);
    ASSERT_TRUE(s.call({s.text("delete"), h}, 0).ok);
  }
  mxArray* live = s.newForest(2, 2);
  EXPECT_TRUE(given.insert(handleValueOf(live)).second);
  for (mxArray* h : stale) {
    for (const Outcome& o : {s.call({s.text("delete"), h}, 0), s.call({s.text("test"), h, Xa})}) {
      EXPECT_EQ(o.identifier, "tarvic:invalidHandle");
      EXPECT_EQ(o.message, "Handle not valid.");
    }
  }
  EXPECT_EQ(liveHandleCount(), 1u);
  EXPECT_TRUE(s.call({s.text("delete"), live}, 0).ok);
}

TEST(Handle, RecordAboveTwoGigabytes) {
  if (!k32Bit) GTEST_SKIP() << "a 64-bit address has no sign to extend at 2 GB";
  Session s;
  const std::vector<float> X = samples();
  mxArray* Xa = s.singles(60, 2, X);
  mxArray* ya = s.singles(60, 1, labels(X));
  mxArray* high = nullptr;
  {
    // Everything "new" allocates lands above 2 GB; the call's arrays are the host's.
    HighAllocations above;
    high = s.newForest(2, 3);
  }
  ASSERT_NE(high, nullptr);
  ASSERT_NE(arenaBegin, nullptr);
  const uintptr_t address = recordAddress(high);
  ASSERT_TRUE(inArena(reinterpret_cast<void*>(address)));
  ASSERT_GE(address, kTwoGigabytes) << "the system gave no memory above 2 GB";
  const uint64_t value = handleValueOf(high);
  EXPECT_EQ(value, uint64_t{0xFFFFFFFF00000000u} | address);

  // It works like any forest, and equals one whose record lies below 2 GB.
  mxArray* low = s.newForest(2, 3);
  for (mxArray* h : {high, low}) {
    ASSERT_TRUE(s.call({s.text("train"), h, Xa, ya, s.number(9)}).ok);
  }
  const Outcome fromHigh = s.call({s.text("test"), high, Xa});
  ASSERT_TRUE(fromHigh.ok) << fromHigh.message;
  EXPECT_EQ(singlesOf(fromHigh.out), singlesOf(s.call({s.text("test"), low, Xa}).out));
  EXPECT_TRUE(s.call({s.text("delete"), high}, 0).ok);
  EXPECT_EQ(s.call({s.text("test"), high, Xa}).message, "Handle not valid.");
  s.call({s.text("delete"), low}, 0);
}

TEST(Handle, ChangedHighBitsAreIgnoredOn32BitAndRefusedOn64Bit) {
  Session s;
  const std::vector<float> X = samples();
  mxArray* Xa = s.singles(60, 2, X);
  mxArray* ya = s.singles(60, 1, labels(X));
  mxArray* h = nullptr;
  {
    // On 32-bit the record lies above 2 GB, where the true high bits are all ones.
    HighAllocations above;
    h = s.newForest(2, 3);
  }
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(s.call({s.text("train"), h, Xa, ya, s.number(4)}).ok);
  const std::vector<float> expected = singlesOf(s.call({s.text("test"), h, Xa}).out);
  const uint64_t value = handleValueOf(h);

  for (const uint32_t high : {0u, 0x12345678u, 0x7FFFFFFFu, ~static_cast<uint32_t>(value >> 32)}) {
    mxArray* changed = s.uint64Scalar(withHighBits(value, high));
    const Outcome o = s.call({s.text("test"), changed, Xa});
    if (k32Bit) {
      ASSERT_TRUE(o.ok) << std::hex << high << ": " << o.message;
      EXPECT_EQ(singlesOf(o.out), expected);
    } else {
      EXPECT_FALSE(o.ok) << std::hex << high;
      EXPECT_EQ(o.message, "Handle not valid.");
    }
  }
  // On 32-bit a changed value also deletes the forest, after which the true one is stale.
  mxArray* changed = s.uint64Scalar(withHighBits(value, 0x00C0FFEEu));
  if (k32Bit) {
    EXPECT_TRUE(s.call({s.text("delete"), changed}, 0).ok);
    EXPECT_EQ(s.call({s.text("test"), h, Xa}).message, "Handle not valid.");
  } else {
    EXPECT_FALSE(s.call({s.text("delete"), changed}, 0).ok);
    EXPECT_TRUE(s.call({s.text("delete"), h}, 0).ok);
  }
  EXPECT_EQ(liveHandleCount(), 0u);
}

}  // namespace
}  // namespace tarvic
