#pragma once

// The whole command-line program: reads the arguments, checks them, runs
// the conversion and returns the exit status.
int TonkelterCliMain(int argc, char** argv);
