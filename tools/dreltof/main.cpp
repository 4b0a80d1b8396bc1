// Checks the time-of-flight sensor from a shell; takes no arguments.
#include <cstdio>

#include "tools/dreltof/drelTof.h"

int main() { return Drel::Moxet::RunDrelTof(stdout, stderr); }
