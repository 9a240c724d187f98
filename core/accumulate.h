// Single-precision accumulation with a fixed NaN: of two NaN operands a commutative add
// returns either, as the compiler orders them, and NaN bits reach the output (shares,
// predictions, the dump's "nan" and "-nan"). Every sum that the output shows keeps its
// running sum as the first operand: once NaN, it stays that NaN.
#pragma once

namespace tarvic {

inline float accumulate(float sum, float value) {
  return sum != sum ? sum : sum + value;  // NaN != NaN
}

}  // namespace tarvic
