// Loopback TCP for the board's servers (the GDB stub, the JTAG port): a listening socket on
// 127.0.0.1 and a connection accepted from it, both non-blocking.
#pragma once
#include <string>

namespace vb::tcp {

// A socket listening on 127.0.0.1:port (0: a free port the system picks, `port` then says which);
// -1 with the reason in `error`.
int listen_loopback(unsigned &port, std::string &error);
// A waiting connection (non-blocking, no delay on small writes), or -1.
int accept_client(int listen_fd);

}  // namespace vb::tcp
