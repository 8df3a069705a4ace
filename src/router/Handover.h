// Passing a TCP connection to the program that registered its run segment.
#pragma once

namespace vela::router {

// Sends the connected socket `fd` over the registration channel `channel`: the hand-over
// byte with the descriptor attached (SCM_RIGHTS). Never waits: a program that does not take
// its connections fills its channel, and then this fails. True when the byte went out; otherwise errno says why.
bool SendConnection(int channel, int fd);

}  // namespace vela::router
