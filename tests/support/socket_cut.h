#pragma once
// Ends TCP connections of this process from outside the code that owns them, so that a test server
// can drop a connection without answering.

namespace qm::test {

// Cuts the connected socket whose local port is `local_port` and whose peer uses `peer_port`: the
// peer sees the connection closed, while the owner's descriptor stays valid (it now reads end of file
// and writes nowhere) until the owner closes it. Returns whether such a socket was found.
bool cut_connection(int local_port, int peer_port);

// Cuts every connected socket whose local port is `local_port`.
void cut_connections(int local_port);

}  // namespace qm::test
