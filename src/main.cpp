/*
 * Passes the process arguments to zuv::app::run and returns its exit code.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return zuv::app::run(argc, argv); }
