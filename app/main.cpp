// SPDX-License-Identifier: MIT
#include "app/startup.h"

// Everything happens in runProgram; its result becomes the exit code.
int main(int argc, char* argv[])
{
    return desktop::runProgram(argc, argv);
}
