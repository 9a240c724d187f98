// The test host's behaviour that the gateway's tests rely on.
#include "testhost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using tarvic::testhost::call;
using tarvic::testhost::CallError;

TEST(TestHost, GetStringCopiesWhatFitsAndAlwaysTerminates) {
  struct Case {
    const char* text;
    size_t length;
    int result;
    const char* buffer;
  };
  // The length counts the terminator: "train" needs 6, so 5 returns 1 and leaves "trai", and 1
  // leaves room for the terminator alone.
  const Case cases[] = {
      {"train", 64, 0, "train"}, {"train", 6, 0, "train"}, {"train", 5, 1, "trai"},
      {"", 64, 0, ""},           {"train", 1, 1, ""},
  };
  for (const Case& c : cases) {
    mxArray* text = mxCreateString(c.text);
    char buffer[64];
    // With no zero byte in the filler, the string can end at the right place only if mxGetString
    // wrote the terminator.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(mxGetString(text, buffer, c.length), c.result) << c.text << " " << c.length;
    EXPECT_STREQ(buffer, c.buffer) << c.text << " " << c.length;
    mxDestroyArray(text);
  }
  // A non-char array also returns 1, but unlike a truncated copy it leaves the buffer untouched.
  mxArray* number = mxCreateDoubleScalar(5.0);
  char buffer[8] = "keep";
  EXPECT_EQ(mxGetString(number, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(mxArrayToString(number), nullptr);
  mxDestroyArray(number);
}

bool reachedAfterError = false;

void raisesAfterSettingAnOutput(int, mxArray* plhs[], int, const mxArray*[]) {
  // Set before the error, so that the host has an output to release.
  plhs[0] = mxCreateDoubleScalar(1.0);
  mexErrMsgIdAndTxt("tarvic:test", "%d of %s", 3, "four");
  reachedAfterError = true;
}

void returnsOneOutput(int, mxArray* plhs[], int, const mxArray*[]) {
  plhs[0] = mxCreateDoubleScalar(7.0);
}

TEST(TestHost, AnErrorEndsTheCallAndReleasesItsOutputs) {
  // Later counts are compared with this baseline, so arrays that already exist do not matter.
  const size_t arrays = tarvic::testhost::liveArrays();
  mxArray* out[1];
  CallError error;
  EXPECT_FALSE(call(raisesAfterSettingAnOutput, 1, out, 0, nullptr, &error));
  EXPECT_FALSE(reachedAfterError);
  EXPECT_STREQ(error.identifier, "tarvic:test");
  EXPECT_STREQ(error.message, "3 of four");
  EXPECT_EQ(out[0], nullptr);
  EXPECT_EQ(tarvic::testhost::liveArrays(), arrays);

  // A later call runs normally; asking for more outputs than are set is an error.
  ASSERT_TRUE(call(returnsOneOutput, 1, out, 0, nullptr, &error));
  EXPECT_EQ(mxGetScalar(out[0]), 7.0);
  mxDestroyArray(out[0]);
  mxArray* two[2];
  // Slot 0 gets the 7.0 array and slot 1 stays null, so the call fails and the host must release
  // slot 0 to bring the count back to the baseline.
  EXPECT_FALSE(call(returnsOneOutput, 2, two, 0, nullptr, &error));
  EXPECT_STREQ(error.identifier, "testhost:unassignedOutput");
  EXPECT_EQ(tarvic::testhost::liveArrays(), arrays);
}

int exitHandlerRuns = 0;

TEST(TestHost, UnloadRunsTheExitHandlerOnceAndOnlyWhenUnlocked) {
  mexAtExit([] { ++exitHandlerRuns; });
  mexLock();
  // The refused unload must keep the handler registered, since the next one after mexUnlock has to
  // run it.
  EXPECT_FALSE(tarvic::testhost::prepareUnload());
  EXPECT_EQ(exitHandlerRuns, 0);
  mexUnlock();
  EXPECT_TRUE(tarvic::testhost::prepareUnload());
  // Still succeeds, but the handler was forgotten, so the count stays at 1.
  EXPECT_TRUE(tarvic::testhost::prepareUnload());
  EXPECT_EQ(exitHandlerRuns, 1);
}

}  // namespace
