#include "server/program.h"

// Command-line arguments are ignored: the environment is the whole
// configuration.
int main() { return keldane::RunServer(); }
