// The entry point of the twofold program.
#include "app/twofold.h"

int main(int argc, char** argv) { return run_twofold(argc, argv); }
