// The product's entry point: the start-up routine with the built-in configuration.
#include "app/config.h"
#include "app/ending.h"
#include "app/startup.h"

int main(int argc, char** argv) { pravel::endProcess(pravel::startup(pravel::builtinConfig(), argc, argv)); }
