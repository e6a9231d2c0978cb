/*
 * Gives the version the build defines, or "unknown" when it defines none.
 */
#include "Program.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "unknown"
#endif

namespace kel {

const char* const ProgramVersion = KELVANE_VERSION;

} // namespace kel
