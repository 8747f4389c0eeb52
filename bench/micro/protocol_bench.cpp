// The wire protocol on the server's paths: encoding a snapshot frame, decoding
// request lines, and splitting inbound bytes into lines.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "hostile_line.h"
#include "json/decode_error.h"
#include "protocol/line_reader.h"
#include "protocol/packet.h"
#include "protocol/records.h"
#include "session/snapshot.h"
#include "world_fixture.h"

namespace keldane::bench {
namespace {

// The level's 2 trains and 12 switches, one tick in, mapped to a snapshot
// frame the way the state broadcast does it, with a worker's encoder.
void BM_EncodeSnapshotFrame(benchmark::State& state) {
  BenchWorld world = MakeWorld();
  world.Physics->Update();
  const GameState& game = world.Physics->State;
  FrameEncoder encoder;
  std::size_t frame_bytes = 0;
  for (auto _ : state) {
    ClientGameStateUpdate update = SnapshotOf(game);
    const std::string& frame = encoder.Encode(PacketType::StateUpdate, update);
    frame_bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(frame_bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes));
}
BENCHMARK(BM_EncodeSnapshotFrame);

// The same for a world that ticks before each snapshot, as a server's do: the
// trains' points are new each time (the switches' stay). One iteration is a
// tick (see BM_PhysicsTickRunning) and a frame.
void BM_TickAndEncodeSnapshotFrame(benchmark::State& state) {
  BenchWorld world = MakeWorld();
  FrameEncoder encoder;
  for (auto _ : state) {
    world.Physics->Update();
    const std::string& frame =
        encoder.Encode(PacketType::StateUpdate, SnapshotOf(world.Physics->State));
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_TickAndEncodeSnapshotFrame);

// A worker's snapshots of two sessions in turn, both ticking, with one
// encoder: with the same switch positions (the switch list written last is
// copied), and with one switch of the second turned (it is written anew,
// each time, from the texts of the doubles it holds).
void BM_EncodeSnapshotFrames(benchmark::State& state, bool other_switches) {
  BenchWorld worlds[] = {MakeWorld(), MakeWorld()};
  if (other_switches) {
    worlds[1].Plc->CommittedStates.Set(worlds[1].Physics->State.Switches[0].Id, true);
  }
  FrameEncoder encoder;
  ClientGameStateUpdate update;
  for (auto _ : state) {
    for (BenchWorld& world : worlds) {
      world.Physics->Update();
      SnapshotOf(world.Physics->State, update);
      benchmark::DoNotOptimize(encoder.Encode(PacketType::StateUpdate, update).data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2));
}
BENCHMARK_CAPTURE(BM_EncodeSnapshotFrames, same_switches, false);
BENCHMARK_CAPTURE(BM_EncodeSnapshotFrames, other_switches, true);

// A SetSwitch line: the envelope, then its record, as the request loop does.
void BM_DecodeSetSwitchLine(benchmark::State& state, const char* line) {
  for (auto _ : state) {
    std::optional<Packet> packet = DecodePacket(line);
    std::optional<SetSwitchPacket> request = packet->GetData<SetSwitchPacket>();
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK_CAPTURE(BM_DecodeSetSwitchLine, backslash_quotes,
                  R"({"Type":3,"Payload":"{\"SwitchId\":-3,\"TargetSwitched\":true}"})");
BENCHMARK_CAPTURE(
    BM_DecodeSetSwitchLine, unicode_quotes,
    R"({"Type":3,"Payload":"{\u0022SwitchId\u0022:-3,\u0022TargetSwitched\u0022:true}"})");

// A RequestUpdate line: only the envelope is decoded; the payload is never read.
void BM_DecodeRequestUpdateLine(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<Packet> packet = DecodePacket(R"({"Type":4,"Payload":"{}"})");
    benchmark::DoNotOptimize(packet);
  }
}
BENCHMARK(BM_DecodeRequestUpdateLine);

// Feeds `input` to a new reader in reads of at most one chunk, taking every
// line as it completes, as a connection does. Returns the number of lines.
std::size_t SplitLines(const std::string& input) {
  LineReader reader;
  std::size_t lines = 0;
  const std::span<const char> bytes(input);
  for (std::size_t offset = 0; offset < bytes.size(); offset += LineReader::kChunkSize) {
    reader.Feed(bytes.subspan(offset, std::min(LineReader::kChunkSize, bytes.size() - offset)));
    while (std::optional<std::string> line = reader.NextLine()) {
      benchmark::DoNotOptimize(*line);
      ++lines;
    }
  }
  return lines;
}

void ReportThroughput(benchmark::State& state, const std::string& input, std::size_t lines) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
}

// 64 KiB of short request lines (CR LF ended, as many clients send them).
void BM_LineReaderSmallLines(benchmark::State& state) {
  const std::string line = R"({"Type":3,"Payload":"{\"SwitchId\":-3,\"TargetSwitched\":true}"})"
                           "\r\n";
  std::string input;
  while (input.size() + line.size() <= 64 * 1024) input += line;
  std::size_t lines = 0;
  for (auto _ : state) lines = SplitLines(input);
  ReportThroughput(state, input, lines);
}
BENCHMARK(BM_LineReaderSmallLines);

// One line one byte short of the cap.
void BM_LineReaderLongLine(benchmark::State& state) {
  std::string input = R"({"Type":4,"Payload":")";
  input.append(LineReader::kMaxLineBytes - 1 - input.size() - 2, 'x');
  input += "\"}\n";
  std::size_t lines = 0;
  for (auto _ : state) lines = SplitLines(input);
  if (lines != 1) state.SkipWithError("the long line was not read whole");
  ReportThroughput(state, input, lines);
}
BENCHMARK(BM_LineReaderLongLine);

// What one hostile 64 KiB line costs the request loop: split from its bytes,
// then decoded (envelope, and a SetSwitch payload) or refused.
void BM_HostileLine(benchmark::State& state, std::string line) {
  line += '\n';
  for (auto _ : state) {
    LineReader reader;
    const std::span<const char> bytes(line);
    for (std::size_t offset = 0; offset < bytes.size(); offset += LineReader::kChunkSize) {
      reader.Feed(bytes.subspan(offset, std::min(LineReader::kChunkSize, bytes.size() - offset)));
      while (std::optional<std::string> text = reader.NextLine()) {
        try {
          std::optional<Packet> packet = DecodePacket(*text);
          if (packet && packet->Type == PacketType::SetSwitch) {
            benchmark::DoNotOptimize(packet->GetData<SetSwitchPacket>());
          }
        } catch (const DecodeError&) {
          // refused, as the request loop would
        }
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK_CAPTURE(BM_HostileLine, ignored_members, HostileLine(R"({"Type":4,)", R"("a":0)", "}"));
BENCHMARK_CAPTURE(BM_HostileLine, ignored_array, HostileLine(R"({"Type":4,"x":[)", "0", "]}"));
BENCHMARK_CAPTURE(BM_HostileLine, ignored_objects, HostileLine(R"({"Type":4,"x":[)", "{}", "]}"));
BENCHMARK_CAPTURE(BM_HostileLine, ignored_nesting,
                  HostileLine(R"({"Type":4,"x":[)", "[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]", "]}"));
BENCHMARK_CAPTURE(BM_HostileLine, ignored_lone_surrogates,
                  HostileLine(R"({"Type":4,"x":[)", R"("\uD800")", "]}"));
BENCHMARK_CAPTURE(BM_HostileLine, ignored_huge_numbers,
                  HostileLine(R"({"Type":4,"x":[)", "1e999", "]}"));
BENCHMARK_CAPTURE(BM_HostileLine, ignored_floats,
                  HostileLine(R"({"Type":4,"x":[)", "1.25e-7", "]}"));
BENCHMARK_CAPTURE(BM_HostileLine, ignored_escapes,
                  HostileLine(R"({"Type":4,"x":")", R"(\u00E9\u00E9)", "\"}"));
BENCHMARK_CAPTURE(BM_HostileLine, payload_of_wrong_type,
                  HostileLine(R"({"Type":3,"Payload":[)", "0", "]}"));
BENCHMARK_CAPTURE(BM_HostileLine, payload_with_ignored_members,
                  HostileLine(R"({"Type":3,"Payload":"{\"SwitchId\":1,)", R"(\"a\":[0])",
                              R"(}"})"));
BENCHMARK_CAPTURE(BM_HostileLine, malformed_at_the_end,
                  HostileLine(R"({"Type":4,"x":[)", "0", "]"));
BENCHMARK_CAPTURE(BM_HostileLine, non_ascii_text,
                  HostileLine(R"({"Type":4,"x":")", "\xC3\xA9\xC3\xA9", "\"}"));

}  // namespace
}  // namespace keldane::bench
