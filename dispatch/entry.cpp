// The process starts here, with no C runtime in front: there is nothing to set up, and the
// exit code is 0 whatever happened to the command.

#include "dispatch/dispatch.h"
#include "platform/platform.h"

extern "C" [[noreturn]] __attribute__((force_align_arg_pointer)) void PlayerCmdEntry() {
    Dispatch();
    os::ExitProcess(0);
}
