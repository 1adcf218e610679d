/*
 * Hands the arguments and standard streams to driver::run, returning its exit status.
 */
#include <iostream>

#include "driver/run.h"

int main(int argc, char** argv) {
    return driver::run(argc, argv, std::cout, std::cerr);
}
