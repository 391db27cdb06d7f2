// Program entry of the vrenk executable.
#include "host/host.h"

int main(int argc, char** argv) { Sys_Main(argc, argv); }
