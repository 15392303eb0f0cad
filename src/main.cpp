/*
 * Hands the command line to lumora::app::run, whose result becomes the exit status.
 */
#include "app/lib.hpp"

int main(int argc, char** argv) { return lumora::app::run(argc, argv); }
