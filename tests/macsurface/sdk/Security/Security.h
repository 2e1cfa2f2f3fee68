/* <Security/Security.h>: the keychain item names used (SecItem.h, SecBase.h),
   and OSStatus as MacTypes.h has it. */
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif
typedef SInt32 OSStatus;
enum { errSecSuccess = 0, errSecItemNotFound = -25300 };

OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result);

extern const CFStringRef kSecClass;
extern const CFStringRef kSecClassInternetPassword;
extern const CFStringRef kSecAttrServer;
extern const CFStringRef kSecAttrPort;
extern const CFStringRef kSecAttrProtocol;
extern const CFStringRef kSecAttrProtocolHTTPProxy;
extern const CFStringRef kSecAttrProtocolHTTPSProxy;
extern const CFStringRef kSecAttrProtocolSOCKS;
extern const CFStringRef kSecAttrAccount;
extern const CFStringRef kSecMatchLimit;
extern const CFStringRef kSecMatchLimitOne;
extern const CFStringRef kSecReturnAttributes;
extern const CFStringRef kSecReturnData;
extern const CFStringRef kSecValueData;
#ifdef __cplusplus
}
#endif
