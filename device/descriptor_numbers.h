#pragma once

namespace vardex {

// libmodbus (3.1.6, Debian 12) waits on its socket with select(), whose
// fd_set holds descriptor numbers below FD_SETSIZE (1024) only: a socket
// numbered higher makes every wait write outside the set (glibc's fortified
// FD_SET aborts the process instead). A host process may hold that many
// descriptors, so a round checks the number before the library sees it.

// Whether a descriptor opened now would get a number select() can wait on.
// False too when no descriptor can be opened at all.
bool NextDescriptorFitsSelect();

// Whether select() can wait on descriptor fd.
bool DescriptorFitsSelect(int fd);

}  // namespace vardex
