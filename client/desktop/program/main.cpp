/*
 * Passes the command line to the desktop program and returns its exit code.
 */
#include "qel_desktop/startup.hpp"

int main(int argc, char** argv) { return qel_desktop::run(argc, argv); }
