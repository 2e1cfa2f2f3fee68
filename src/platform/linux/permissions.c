/* Linux has no Accessibility or screen-recording permission to ask for: the
   window shows no permission screen. */
#include "platform/permissions.h"

int pravel_permSupported(void) { return 0; }
int pravel_axOK(void) { return 0; }
void pravel_axAsk(void) {}
int pravel_screenOK(void) { return 0; }
void pravel_screenAsk(void) {}
