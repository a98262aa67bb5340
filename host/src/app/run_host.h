#pragma once

namespace kinora {

// Starts the host and runs the window's event loop; returns the exit status.
int run_host(int argc, char** argv);

}  // namespace kinora
