#pragma once
// Ctrl-C (SIGINT) and SIGTERM end a running command cleanly: the command sees interrupted() and
// closes its channel and device before it exits.
namespace hx::diag {

void catchInterrupts();
bool interrupted();

} // namespace hx::diag
