// Naming the calling thread and ending the whole process at once.
#pragma once

#include <string_view>

namespace qel_platform::thread {

// Names the calling thread for debuggers and process listings; the OS keeps
// at most 15 bytes, so a longer name is cut. Best effort.
void name_current_thread(std::string_view name);

// Ends the process with the exit code without running destructors or
// joining threads; aborts if the OS call returns.
[[noreturn]] void terminate_current_process(int exit_code);

}  // namespace qel_platform::thread
