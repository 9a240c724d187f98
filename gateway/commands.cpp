// The one command table, its dispatch and the one error funnel; the commands themselves
// are in a file per family (command_families.h).
#include "gateway/commands.h"

#include <new>
#include <string>
#include <string_view>

#include "core/params.h"
#include "core/sizes.h"
#include "gateway/command_families.h"
#include "gateway/gateway_error.h"

namespace tarvic {

namespace {

using commands::Call;

// The command word, or "" when it cannot be read whole: no command then matches.
std::string commandWord(const mxArray* array) {
  // Tested apart from the read below, so that a wrong type is refused while a word that is merely
  // too long counts as unknown.
  if (!mxIsChar(array)) refuse("tarvic:commandNotText", "The command must be a character array.");
  char word[64] = {};
  // The buffer holds 63 characters and the terminator. A longer word is dropped rather than cut,
  // since its first part could match a command.
  if (mxGetString(array, word, sizeof word) != 0) return "";
  return word;
}

// The counts are what dispatch checks before run is called, so a function may read inputs up to
// its minimum without looking at nrhs.
struct Command {
  std::string_view word;
  int inputs;   // at least, the word included
  int outputs;  // at most
  void (*run)(const Call&);
};

constexpr Command kCommands[] = {
    {"new", 1 + kNewRequiredInputs, 1, commands::newForest},  // the word and a parameter each
    {"delete", 2, 0, commands::deleteForest},
    {"train", 4, 3, commands::train},
    {"test", 3, 2, commands::test},
    {"quantiles", 6, 1, commands::quantilesCommand},
    {"write", 3, 0, commands::writeForest},
    {"save", 3, 0, commands::saveForest},
    {"load", 2, 2, commands::loadForest},
    {"serialize", 2, 1, commands::serializeForest},
    {"deserialize", 2, 2, commands::deserializeForest},
    {"merge", 2, 1, commands::mergeForests},
    {"error", 4, 3, commands::errorCommand},
    {"oob", 4, 4, commands::outOfBagCommand},
    {"importance", 2, 2, commands::importanceCommand},
    {"info", 2, 1, commands::forestInfo},
    {"threads", 1, 1, commands::threads},
};
constexpr Command kNoCommand = {"", 2, 0, commands::noCommand};

// Compares whole words, case included. No row has an empty word, so "" ends at kNoCommand.
const Command& commandOf(const std::string& word) {
  for (const Command& command : kCommands) {
    if (command.word == word) return command;
  }
  return kNoCommand;
}

std::string outputsText(int n) {
  return n == 0   ? "no output"
         : n == 1 ? "at most 1 output"
                  : "at most " + std::to_string(n) + " outputs";
}

void dispatch(const Call& call) {
  if (call.nrhs < 1) refuse("tarvic:notEnoughInputs", "A command word is needed.");
  const std::string word = commandWord(call.prhs[0]);
  const Command& command = commandOf(word);
  // The unknown word itself is not repeated in the message, because commandWord may have returned
  // "" for it.
  const std::string name = command.word.empty() ? "A word that is no command" : "\"" + word + "\"";
  // Before anything is done: an output the host cannot get would lose what made it.
  if (call.nlhs > command.outputs) {
    refuse("tarvic:tooManyOutputs", name + " gives " + outputsText(command.outputs) + "; " +
                                        std::to_string(call.nlhs) +
                                        (call.nlhs == 1 ? " was" : " were") + " asked for.");
  }
  if (call.nrhs < command.inputs) {
    if (command.word.empty()) {
      refuse("tarvic:notEnoughInputs", "A command needs a forest handle as its second input.");
    }
    refuse("tarvic:notEnoughInputs", name + " needs " + std::to_string(command.inputs) +
                                         " inputs; it was given " + std::to_string(call.nrhs) +
                                         ".");
  }
  command.run(call);
}

}  // namespace

// The handlers run from the particular to the general: GatewayError and std::bad_alloc are both
// std::exceptions and would otherwise be reported as internal errors.
bool runCommand(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
                Failure& failure) noexcept {
  // Filling failure allocates strings and can itself throw, above all when memory is short. The
  // outer try catches that, which noexcept would turn into termination.
  try {
    try {
      dispatch(Call{nlhs, plhs, nrhs, prhs});
      return true;
    } catch (const GatewayError& error) {
      failure = {error.identifier(), error.what()};
    } catch (const SizeError& error) {
      failure = {"tarvic:invalidParameter", error.what()};
    } catch (const std::bad_alloc&) {
      failure = {"tarvic:outOfMemory", "Out of memory; the forest is unchanged."};
    } catch (const std::exception& error) {
      failure = {"tarvic:internal", std::string("Internal error: ") + error.what()};
    } catch (...) {
      failure = {"tarvic:internal", "Internal error."};
    }
  } catch (...) {
    // Even the message could not be made.
    failure.identifier.clear();
    // Clearing a string allocates nothing, so this last resort cannot fail.
    failure.message.clear();
  }
  return false;
}

}  // namespace tarvic
