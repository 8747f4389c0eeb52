// The shortest request line: a snapshot request without a payload, decoded
// as the request loop decodes every line.

#include <benchmark/benchmark.h>

#include <optional>

#include "protocol/packet.h"

namespace keldane::bench {
namespace {

void BM_DecodeBareRequestUpdateLine(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<Packet> packet = DecodePacket(R"({"Type":4})");
    benchmark::DoNotOptimize(packet);
  }
}
BENCHMARK(BM_DecodeBareRequestUpdateLine);

}  // namespace
}  // namespace keldane::bench
