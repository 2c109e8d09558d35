// Start-up: the managed state, the dispatcher, the application context and the run of the application.
#pragma once

namespace zuv::app {

// The process's whole life; returns its exit status.
int run(int argc, char** argv);

}  // namespace zuv::app
