// A refused command: what the host is told. Thrown inside a command, turned into the
// host's error in one place (mexFunction), after the command has released what it held.
#pragma once

#include <stdexcept>
#include <string>

namespace tarvic {

class GatewayError : public std::runtime_error {
 public:
  // identifier: "tarvic:<mnemonic>".
  GatewayError(std::string identifier, const std::string& message)
      : std::runtime_error(message), identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

// Refuses the command.
[[noreturn]] inline void refuse(const char* identifier, const std::string& message) {
  throw GatewayError(identifier, message);
}

}  // namespace tarvic
