/* The four permission queries of the window's permission screen. */
#include "platform/permissions.h"

#include <ApplicationServices/ApplicationServices.h>
#include <CoreGraphics/CoreGraphics.h>

int pravel_permSupported(void) { return 1; }

int pravel_axOK(void) { return AXIsProcessTrusted() ? 1 : 0; }

void pravel_axAsk(void) {
  const void* keys[] = {kAXTrustedCheckOptionPrompt};
  const void* values[] = {kCFBooleanTrue};
  CFDictionaryRef opts = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks);
  if (opts == NULL) return;
  (void)AXIsProcessTrustedWithOptions(opts);
  CFRelease(opts);
}

int pravel_screenOK(void) { return CGPreflightScreenCaptureAccess() ? 1 : 0; }

void pravel_screenAsk(void) { (void)CGRequestScreenCaptureAccess(); }
