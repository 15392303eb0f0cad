// Program start: the fatal hook, single instance, logging, the host, the
// command table and the loopback transport, setup, and the event loop.
#pragma once

namespace lumora::app {

// The whole program; returns the process exit code.
int run(int argc, char** argv);

}  // namespace lumora::app
