/*
 * Hands the process arguments to TonkelterCliMain and exits with its result.
 */
#include "cli/CliMain.h"

int main(int argc, char** argv) { return TonkelterCliMain(argc, argv); }
