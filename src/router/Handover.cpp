#include "router/Handover.h"

#include <sys/socket.h>

#include "content/Handover.h"
#include "router/RouterProtocol.h"

namespace vela::router {

// The program's own hand-over between its processes sends the same message: one byte 'C'
// with the descriptor attached.
static_assert(kHandoverByte == 'C');

bool SendConnection(int channel, int fd) { return vela::SendDescriptor(channel, fd, MSG_DONTWAIT); }

}  // namespace vela::router
