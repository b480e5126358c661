#pragma once

#include <string>
#include <string_view>

namespace kavrel::contracts {

// The name a JACK client of this process goes by: "KavrelDJ" (or the value of
// KAVREL_JACK_CLIENT_NAME), then `role` after a space ("KavrelDJ audio"), cut to JACK's limit.
//
// libjack names a client's notification socket after the client alone, not after its server. Two
// processes of one user that open clients of the same name on two different servers at the same
// moment take over each other's socket, and one of the opens fails ("Cannot open ... client") or
// talks to the wrong process. On one server the names are kept apart by the server itself. A
// program that runs beside other programs on servers of their own (a test run) therefore sets a
// name of its own in KAVREL_JACK_CLIENT_NAME.
std::string jack_client_name(std::string_view role = {});

}  // namespace kavrel::contracts
