#pragma once
// The desk's memory holds the secrets it was given (the page and proxy passwords, the mail, MQTT
// and push logins, the webhook's header): none of it may leave the process in a core image, and
// no other process of the same user may read it by attaching a debugger or through /proc.

#include <string>

namespace kel {

// Marks the process as one whose memory is not dumped and may not be attached to
// (PR_SET_DUMPABLE 0: the kernel writes no core image and hands none to a crash collector;
// /proc/<pid>/mem, maps, environ and fd are root's; ptrace is refused to the user's other
// processes), and sets its core size limit to 0, hard and soft, besides: should anything in the
// process make it dumpable again (the sanitizers do for their leak check), a crash still leaves
// no core file. Called first thing in main, before a secret is read. What a debugger then can
// do: start the program itself (gdb --args kelvane) or attach as root. "" or why a step failed.
std::string KeepMemoryPrivate();

} // namespace kel
