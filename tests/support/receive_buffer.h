#pragma once
// What the system grants a UDP socket that asks for a receive buffer, for
// tests that check what the discovery sockets report and receive.

// The receive buffer the system grants a request of `bytes`, measured on a
// socket of the test's own: all of it to a privileged process, else at most
// its cap (net.core.rmem_max). The system reports twice what it grants.
// Negative when no socket could be measured.
int granted_receive_buffer(int bytes);
