// What crosses an exec: only the standard streams. The launcher's own descriptors are opened
// close-on-exec, but libraries keep some without the flag (random sources, /proc files, /dev/null),
// and a process image started from this one, a new launcher after a self-update included, must
// not inherit them (a lock among them would make it see itself as "already running").
#pragma once

namespace brimvale::shell {

// Marks every open descriptor from `lowest` up close-on-exec. Call right before an exec.
void close_on_exec_from(int lowest = 3);

}  // namespace brimvale::shell
