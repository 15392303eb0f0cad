#include "lib.hpp"

int main(int argc, char** argv) { return lumora::run(argc, argv); }
