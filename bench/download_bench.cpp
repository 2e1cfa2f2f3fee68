// Verified download of one file from a local server, through the engine's
// download and the real network module, as a separate process so that its
// peak resident memory is the download's own.
//
//   download_bench <url> <sha256> <dest>
// Prints "<seconds> <bytes> <peak rss kB>" and exits 0 when the digest matched.
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include "engine/download.h"
#include "net/loader.h"

// The process's own peak resident memory (VmHWM). Not getrusage: a child's
// figure there starts from its parent's at the moment of the fork.
long peakKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "uso: %s <url> <sha256> <dest>\n", argv[0]);
    return 2;
  }
  auto [net, nerr] = pravel::netModule();
  if (nerr) {
    fprintf(stderr, "%s\n", nerr.text().c_str());
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  pravel::Error err = pravel::download(pravel::Context::background(), *net, pravel::DownloadOptions(), argv[1],
                                       argv[2], argv[3]);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (err) {
    fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }
  struct stat st {};
  stat(argv[3], &st);
  printf("%.4f %lld %ld\n", secs, static_cast<long long>(st.st_size), peakKb());
  return 0;
}
