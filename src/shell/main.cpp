#include "shell.h"

int main(int argc, char** argv) { quorvel::run(argc, argv); }
