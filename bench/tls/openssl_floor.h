#pragma once

#include <cstddef>

#include "rss_growth.h"
#include "test_certificates.h"
#include "tls_channel.h"

namespace keldane::bench {

// OpenSSL's own memory per idle TLS session, measured in this process:
// `sessions` server-side SSL objects from a context loaded as the server
// loads its own (LoadServerContext: buffers released while idle, no
// compression, no session cache), each on one end of a socketpair, that
// made a full handshake with a client offering what `offer` says on the
// other end, read one small request and wrote one small reply. Each client
// is then freed and its end closed, so that only the server side stays.
// The RSS is read after malloc_trim(0) before the first and after the
// last; a few sessions made and freed beforehand keep OpenSSL's one-time
// set-up out of it. Throws std::runtime_error when a step fails.
RssGrowth MeasureOpenSslFloor(const harness::TestCertificates& certificates,
                              const harness::TlsOffer& offer, std::size_t sessions);

}  // namespace keldane::bench
