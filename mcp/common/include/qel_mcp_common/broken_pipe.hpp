// A reader of our output that has gone away is an error of the write, not a
// signal that ends the program before it can say why.
#pragma once

namespace qel_mcp_common {

// From now on a write to a pipe without a reader fails (EPIPE) in every
// thread. Called once, first thing in main.
void ignore_broken_pipe();

}  // namespace qel_mcp_common
