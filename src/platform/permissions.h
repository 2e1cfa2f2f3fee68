/* The permission queries of the window's permission screen, in C. macOS
   answers them through ApplicationServices and CoreGraphics
   (platform/darwin/permissions.c); other systems have no such permissions and
   answer "unsupported" (platform/linux/permissions.c). Any thread; the two
   asks may make the system show its prompt and never wait for the user. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the system has these permissions at all; the others mean nothing otherwise. */
int pravel_permSupported(void);
/* 1 when the process is trusted for Accessibility (AXIsProcessTrusted); never prompts. */
int pravel_axOK(void);
/* AXIsProcessTrustedWithOptions with kAXTrustedCheckOptionPrompt = true; the answer is not used. */
void pravel_axAsk(void);
/* 1 when screen recording is allowed (CGPreflightScreenCaptureAccess); never prompts. */
int pravel_screenOK(void);
/* CGRequestScreenCaptureAccess; the answer is not used. */
void pravel_screenAsk(void);

#ifdef __cplusplus
}
#endif
