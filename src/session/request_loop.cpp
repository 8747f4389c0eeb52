#include "session/request_loop.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <exception>
#include <optional>
#include <string>

#include "json/decode_error.h"
#include "metrics/counters.h"
#include "net/request_pacer.h"
#include "protocol/packet.h"
#include "session/broadcasts.h"

namespace keldane {
namespace {

constexpr const char* kNoSwitchRequest = "the SetSwitch packet carried no switch request.";

// Logs why a switch request was not handed over, or failed on its way.
void LogDenied(const LogSource& source, std::string_view reason) {
  std::string line = "[Session] Request Denied: ";
  line.append(reason);
  Logger::LogError(source, line);
}

// Handles one SetSwitch envelope. Returns false when its payload does not
// decode, which ends the request loop.
bool HandleSetSwitch(const Packet& packet, SimulationContext& session, const LogSource& source) {
  std::optional<SetSwitchPacket> request;
  try {
    request = packet.GetData<SetSwitchPacket>();
  } catch (const DecodeError&) {
    return false;
  }
  if (!request) {
    LogDenied(source, kNoSwitchRequest);
    return true;
  }
  try {
    if (const std::optional<SwitchRefusal> refusal = session.Plc->RequestSwitchChange(
            request->SwitchId, request->TargetSwitched, session.Physics)) {
      LogDenied(source, refusal->Reason());
    }
  } catch (const std::exception& error) {
    LogDenied(source, error.what());
  }
  return true;
}

// Counts a request line that decoded: a snapshot request, a switch request,
// or anything else (the JSON null, an ignored type).
void CountRequest(const std::optional<Packet>& packet) {
  ServerCounters& counters = ServerMetrics();
  if (packet && packet->Type == PacketType::SetSwitch) {
    counters.requests_switch.Add();
  } else if (packet && packet->Type == PacketType::RequestUpdate) {
    counters.requests_snapshot.Add();
  } else {
    counters.requests_other.Add();
  }
}

}  // namespace

RequestLoop::RequestLoop(std::shared_ptr<Participant> connection,
                         std::shared_ptr<SimulationContext> session, LogSource source,
                         const SessionLimits& limits)
    : connection_(std::move(connection)),
      session_(std::move(session)),
      source_(std::move(source)),
      pacer_(limits.request_rate, limits.request_burst, RequestPacer::Clock::now()) {}

// Each step ends by arming exactly one continuation (the read of more input,
// the wait for a snapshot to go out, the pause of the pacer, or the next turn
// of the executor), which holds the loop alive, or by ending the loop.
void RequestLoop::Step() {
  try {
    if (!connection_->IsLive()) return End();
    const std::optional<std::string> line = connection_->NextMessage();
    if (!line) {
      if (connection_->InputEnded()) return End();
      connection_->AwaitInput(shared_from_this());
      return;
    }
    // One reading of the clock for the line's activity and its pace.
    const RequestPacer::Clock::time_point now = RequestPacer::Clock::now();
    if (!Handle(*line, now)) return End();
    // A snapshot that did not go out whole is waited for before reading on.
    if (!AllSent(*session_)) {
      WhenAllSent(*session_, [self = shared_from_this(), bytes = line->size()] {
        self->Pace(bytes, RequestPacer::Clock::now());
      });
      return;
    }
    Pace(line->size(), now);
  } catch (const std::exception&) {
    // A line too long, or any other failure, ends the loop quietly; the
    // teardown follows.
    End();
  }
}

bool RequestLoop::Handle(const std::string& line, RequestPacer::Clock::time_point now) {
  std::optional<Packet> packet;
  try {
    packet = DecodePacket(line);
  } catch (const DecodeError&) {
    return false;
  }
  session_->Touch(now);
  CountRequest(packet);
  if (!packet) return true;
  if (packet->Type == PacketType::SetSwitch) return HandleSetSwitch(*packet, *session_, source_);
  if (packet->Type == PacketType::RequestUpdate) {
    BroadcastState(*session_, WorkerSnapshotFrames(*session_));
  }
  // Every other type, a second Auth included, is ignored.
  return true;
}

// The next line comes after the pause the pacer asks for, or at the
// executor's next turn when the reader may hold another one, so that a
// client's burst takes turns with every other session of the worker.
void RequestLoop::Pace(std::size_t bytes, RequestPacer::Clock::time_point now) {
  const auto wait = pacer_.Take(now, bytes);
  if (wait.count() > 0) {
    // The timer exists only while it waits.
    auto pause = std::make_shared<asio::steady_timer>(connection_->Executor(), wait);
    pause->async_wait(
        [self = shared_from_this(), pause](const asio::error_code&) { self->Step(); });
  } else if (connection_->HoldsInput()) {
    asio::post(connection_->Executor(), [self = shared_from_this()] { self->Step(); });
  } else {
    Step();
  }
}

void RequestLoop::End() {
  if (std::exchange(ended_, true)) return;
  Ended();
}

}  // namespace keldane
