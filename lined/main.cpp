/*
 * Hands the command line to lined_main and returns its result.
 */
#include "lined.h"

int main(int argc, char** argv) { return lined_main(argc, argv); }
