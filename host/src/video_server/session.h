// One connection of the video server: reads requests, checks where they are addressed, routes
// them, adds the cross-origin headers and sends the replies, file bodies through a BodyPump.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

namespace vl {

class ConnectionTable;
class Session;

// A connection accepted but not served yet. `port` is the listener's, for the Host check.
std::shared_ptr<Session> make_session(boost::asio::ip::tcp::socket socket, uint16_t port,
                                      std::chrono::milliseconds stall_timeout,
                                      std::shared_ptr<ConnectionTable> table);

// Serves requests on the session's socket (whose executor is a strand of the runtime) until the
// peer leaves, a request asks to close, the peer stalls, or a newcomer takes the place of the
// session while it waits for a request. False, and nothing started, while every place in the
// table is taken by a busy connection.
bool try_start(const std::shared_ptr<Session>& session);

}  // namespace vl
