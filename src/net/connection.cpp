#include "net/connection.h"

#include "metrics/counters.h"

namespace keldane {
namespace connection_detail {

// Where the bytes of a read beyond a connection's own small buffer go, to be
// taken by the line reader or the PROXY header reader before anything waits:
// one buffer per worker thread.
std::span<char> ReadBuffer() {
  thread_local std::array<char, LineReader::kChunkSize> chunk;
  return chunk;
}

void CountWriteTimeout() {
  ServerMetrics().write_timeouts.Add();
  ServerMetrics().sessions_ended_write_timeout.Add();
}

}  // namespace connection_detail

template <>
TransportCounters& CountersOf<TcpTransport, LineFraming>() {
  return ServerMetrics().tcp;
}
template <>
TransportCounters& CountersOf<TcpTransport, WebSocketFraming>() {
  return ServerMetrics().ws;
}

template class Connection<TcpTransport>;
template class Connection<TcpTransport, WebSocketFraming>;

std::shared_ptr<Participant> MakeTcpConnection(TcpSocket socket, bool from_proxy) {
  return std::make_shared<Connection<TcpTransport>>(TcpTransport(std::move(socket)), LineFraming(),
                                                    from_proxy);
}

std::shared_ptr<Participant> MakeWebConnection(TcpSocket socket, const WebSettings& web,
                                               bool from_proxy) {
  return std::make_shared<Connection<TcpTransport, WebSocketFraming>>(
      TcpTransport(std::move(socket)), WebSocketFraming(web), from_proxy);
}

}  // namespace keldane
