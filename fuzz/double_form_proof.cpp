// Checks the writer's doubles on a large random sample: for each value, the
// text FormatJsonDouble writes must equal the oracle's (the plain layout the
// writer once used), read back by strtod to the same bits, and have no
// shorter round-trip form. Run with a count, and a seed to change the sample:
//
//   double_form_proof 10000000 [seed]
//
// The sample mixes, in equal parts: any bit pattern of a finite double,
// subnormals, integers of every magnitude, and short decimals such as the
// snapshot's coordinates, after the values where the layout changes.
// Prints what it checked; exits 1 at the first disagreement.
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "double_oracle.h"
#include "json/json_writer.h"

namespace {

using keldane::FormatJsonDouble;
using keldane::kMaxJsonDoubleLength;
using keldane::fuzz::OracleJsonDouble;

constexpr double kEdges[] = {
    0.0,
    -0.0,
    1e15,
    999999999999999.9,
    1e-4,
    9.999999999999999e-05,
    1e-5,
    0.1,
    40.0,
    12.5,
    1e21,
    1e22,
    1e23,
    5e-324,
    2.2250738585072014e-308,
    1.7976931348623157e308,
    123e18,
    9e15,
    1e16,
    9007199254740993.0,
    0.30000000000000004,
    6.123233995736766e-17,
};

// Whether `text`, the writer's form of `value`, reads back to `value` and is
// as short as can be: with one significant digit fewer, %e no longer gives
// a text that reads back to it.
bool ReadsBackShortest(double value, std::string_view text) {
  const std::string copy(text);
  if (std::bit_cast<std::uint64_t>(std::strtod(copy.c_str(), nullptr)) !=
      std::bit_cast<std::uint64_t>(value)) {
    return false;
  }
  if (value == 0) return true;
  // Significant digits of the text: the digits, less leading zeros and the
  // exponent's, and less trailing zeros of an integral form.
  std::string digits;
  for (char c : text.substr(0, text.find('E'))) {
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits.size() <= 1) return true;
  char shorter[64];
  std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(digits.size()) - 2, value);
  return std::strtod(shorter, nullptr) != value;
}

struct Tally {
  std::uint64_t checked = 0;
  std::uint64_t exponent_form = 0;
};

bool Check(double value, Tally& tally) {
  char text[kMaxJsonDoubleLength];
  const std::string_view written(text, FormatJsonDouble(value, text));
  const std::string expected = OracleJsonDouble(value);
  ++tally.checked;
  if (written.find('E') != std::string_view::npos) ++tally.exponent_form;
  if (written != expected) {
    std::printf("MISMATCH %a: writer %.*s, oracle %s\n", value, static_cast<int>(written.size()),
                written.data(), expected.c_str());
    return false;
  }
  if (!ReadsBackShortest(value, written)) {
    std::printf("NOT SHORTEST ROUND TRIP %a: %s\n", value, expected.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COUNT [SEED]\n", argv[0]);
    return 2;
  }
  const std::uint64_t count = std::strtoull(argv[1], nullptr, 10);
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  std::mt19937_64 random(seed);

  Tally tally;
  for (double edge : kEdges) {
    if (!Check(edge, tally) || !Check(-edge, tally)) return 1;
  }
  const char* kinds[] = {"any finite", "subnormal", "integer", "short decimal"};
  Tally by_kind[4];
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t bits = random();
    const std::uint64_t sign = bits & (std::uint64_t{1} << 63);
    const int kind = static_cast<int>(i % 4);
    double value = 0;
    switch (kind) {
      case 0:  // every exponent but the one of NaN and the infinities
        value = std::bit_cast<double>(bits);
        if (!std::isfinite(value)) value = std::bit_cast<double>(bits & ~(std::uint64_t{1} << 62));
        break;
      case 1:  // exponent field zero
        value = std::bit_cast<double>(bits & 0x800F'FFFF'FFFF'FFFF);
        break;
      case 2: {  // an integer of 1 to 63 bits
        const int width = 1 + static_cast<int>((bits >> 1) % 63);
        value = static_cast<double>(random() >> (64 - width));
        if (sign != 0) value = -value;
        break;
      }
      default: {  // up to 17 digits over a power of ten from 10^-20 to 10^20
        const std::uint64_t digits = random() % 100'000'000'000'000'000ULL;
        const int scale = static_cast<int>(bits % 41) - 20;
        value = static_cast<double>(digits) * std::pow(10.0, scale);
        if (sign != 0) value = -value;
        break;
      }
    }
    if (!Check(value, by_kind[kind])) return 1;
  }
  for (int kind = 0; kind < 4; ++kind) {
    std::printf("%-14s %10" PRIu64 " checked, %10" PRIu64 " in exponent form\n", kinds[kind],
                by_kind[kind].checked, by_kind[kind].exponent_form);
    tally.checked += by_kind[kind].checked;
  }
  std::printf("all %" PRIu64 " doubles (seed %" PRIu64
              "): the writer's text equals the oracle's, reads back exactly and is shortest\n",
              tally.checked, seed);
  return 0;
}
