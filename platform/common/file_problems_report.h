#pragma once
// The platform layer's side of file_problems.h.
#include <string>

namespace hx::platform::detail {

// Keeps the message as the calling thread's latest file problem and writes it to standard error
// the first time the process meets it.
void reportFileProblem(const std::string& message);

} // namespace hx::platform::detail
