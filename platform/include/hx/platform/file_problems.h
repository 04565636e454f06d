#pragma once
// Files the platform layer refused to read below an interface that can only answer "absent": a
// registry values file or profile file that is not a regular file (a link to /dev/zero, a FIFO) or
// is far larger than such a file ever is. Each problem is written once per process to standard
// error, naming the file, and kept as the calling thread's latest, so a caller that reports its
// own failures (the library's settings) can say why a value was missing.
#include <string>

namespace hx::platform {

// The calling thread's latest file problem, or empty when it has met none since the last clear.
std::string lastFileProblem();
void clearFileProblem();

} // namespace hx::platform
