/*
 * Hands the command line to run; the exit status is 0 when it returns.
 */
#include "launcher/run.h"

int main(int argc, char** argv) { brimvale::run(argc, argv); }
