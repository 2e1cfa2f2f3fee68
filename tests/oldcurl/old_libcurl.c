/* A libcurl that calls itself 7.63.0, older than the floor (7.64.1, macOS
   11.0's), preloaded into the twin to show that the network module refuses it
   when it loads. Only
   curl_version_info is replaced; nothing else of libcurl is touched. Release
   builds only: a preloaded library clashes with the sanitizers' runtimes. */
#include <curl/curl.h>

curl_version_info_data* curl_version_info(CURLversion age) {
  (void)age;
  static curl_version_info_data d;
  d.age = CURLVERSION_FIRST;
  d.version = "7.63.0";
  d.version_num = 0x073f00;
  d.host = "x86_64-apple-darwin19.0";
  return &d;
}
