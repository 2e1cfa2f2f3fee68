/* The C side of the at-exit hook: atexit() wants a plain C function. */
#include <stdlib.h>

void pravel_goAtExit(void);

static void pravelAtExit(void) { pravel_goAtExit(); }

void pravel_installAtExit(void) { atexit(pravelAtExit); }
