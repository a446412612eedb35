/*
 * Copies argv, program name included, into strings and returns run's exit code, using the real
 * system calls, standard output and standard error.
 */
#include "tools/cvgtouch/cvgtouch.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    return corvane::cvgtouch::run(arguments, std::cout, std::cerr);
}
