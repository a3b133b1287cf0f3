/*
 * Hands the arguments after the program name to run_program, whose result becomes the exit status.
 */
#include <string>
#include <vector>

#include "program.hpp"

int main(int argc, char** argv) { return qel_executor::main::run_program(std::vector<std::string>(argv + 1, argv + argc)); }
