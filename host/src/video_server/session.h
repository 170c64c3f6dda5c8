// One connection of the video server: reads requests, checks where they are addressed, routes
// them, adds the cross-origin headers and sends the replies, file bodies through a BodyPump.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>

namespace vl {

// Serves requests on `socket` (whose executor is a strand of the runtime) until the peer leaves,
// a request asks to close, or the peer stalls. `port` is the listener's, for the Host check.
void start_session(boost::asio::ip::tcp::socket socket, uint16_t port,
                   std::chrono::milliseconds stall_timeout);

}  // namespace vl
