#include "app/twofold.h"

int main(int argc, char** argv) { return run_twofold(argc, argv); }
