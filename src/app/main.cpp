// The product's entry point: the start-up routine with the built-in configuration.
#include <unistd.h>

#include "app/config.h"
#include "app/startup.h"

int main(int argc, char** argv) { _exit(pravel::startup(pravel::builtinConfig(), argc, argv)); }
