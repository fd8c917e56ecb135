/*
 * Passes the command line through; the result of run becomes the exit code.
 */
#include "desktop/run.h"

int main(int argc, char** argv) { return belvarin::desktop::run(argc, argv); }
