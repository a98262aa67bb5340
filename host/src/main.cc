/*
 * Passes the command line to run_host and returns its result as the exit status.
 */
#include "app/run_host.h"

int main(int argc, char** argv) { return kinora::run_host(argc, argv); }
