/* <CoreGraphics/CoreGraphics.h>: screen-capture access (macOS 10.15 and later). */
#pragma once
#include <stdbool.h>
#ifdef __cplusplus
extern "C" {
#endif
bool CGPreflightScreenCaptureAccess(void);
bool CGRequestScreenCaptureAccess(void);
#ifdef __cplusplus
}
#endif
