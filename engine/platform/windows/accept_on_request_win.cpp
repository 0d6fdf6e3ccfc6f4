#include "platform/accept_on_request.h"

namespace tarnbeck::platform {

// Windows hands connections over on arrival; the head deadline bounds a client that says nothing.
void accept_on_request(boost::asio::ip::tcp::acceptor&, std::chrono::seconds) {}

}  // namespace tarnbeck::platform
