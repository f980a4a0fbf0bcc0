// The host side of our guest programs' thread calls (host_kernel.cpp).
#pragma once

#include <string>

namespace host_kernel {

// Forgets every thread and semaphore (all must have ended) and the output.
void reset();
// What the program wrote to the serial port so far.
std::string serialOutput();

}  // namespace host_kernel
