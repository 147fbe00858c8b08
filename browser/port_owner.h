#pragma once

// Whose program listens on a DevTools port of this machine. A DevTools endpoint obeys whoever
// connects, so the program talks only to one its own user runs: another local user could take
// the port first and pose as our browser, then read the cookies we ask for and the pages we
// drive. Any process of our own user is trusted, as every DevTools client trusts it.
//
// The owner is the uid the kernel records for the listening socket (/proc/net/tcp and
// /proc/net/tcp6 on Linux). The check runs before every connection to the endpoint, so a
// listener that appears between two of them is caught at the next.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/status.h"

namespace qm {

// The uids of the sockets in `table` (the text of /proc/net/tcp or tcp6) that listen on
// `port`, in table order.
[[nodiscard]] std::vector<uid_t> listeningUids(std::string_view table, int port);

// Ok when every socket listening on TCP `port` of this machine (IPv4 and IPv6) belongs to our
// effective user, or none listens (the connection then fails on its own). Otherwise
// "DevTools port P belongs to another user (uid U): Quillmoor attaches only to a browser its
// own user runs".
[[nodiscard]] Status checkPortIsOurs(int port);

// True for the names of this machine's loopback: "localhost", 127.x.x.x, "::1" and "[::1]".
[[nodiscard]] bool isLoopbackHost(std::string_view host);

// checkPortIsOurs for an endpoint on the loopback; Ok for any other host (whose sockets this
// machine cannot see).
[[nodiscard]] Status checkEndpointIsOurs(std::string_view host, int port);

// The same for an "http://host:port/..." or "ws://host:port/..." address.
[[nodiscard]] Status checkEndpointUrlIsOurs(std::string_view url);

}  // namespace qm
