/*
 * Passes the command line to vl::run and returns its result.
 */
#include "framework/gtk/run.h"

int main(int argc, char** argv) { return vl::run(argc, argv); }
