/* <ApplicationServices/ApplicationServices.h>: AXIsProcessTrusted(WithOptions) from HIServices. */
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#ifdef __cplusplus
extern "C" {
#endif
extern const CFStringRef kAXTrustedCheckOptionPrompt;
Boolean AXIsProcessTrusted(void);
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);
#ifdef __cplusplus
}
#endif
