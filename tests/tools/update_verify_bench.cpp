// Benchmark tool: times the installer checks of prepare_update on a file, as the bench prints them.
//   update_verify_bench <file> <pubkey Base64> <signature Base64 file> <version> <rounds>
// Prints one line per round: "<sha256 ms> <signature ms>".
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "updates/minisign.h"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class F>
double ms(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: update_verify_bench <file> <pubkey> <signature file> <version> <rounds>\n";
    return 2;
  }
  std::string bytes = read_file(argv[1]);
  std::string signature = read_file(argv[3]);
  int rounds = std::stoi(argv[5]);
  for (int i = 0; i < rounds; ++i) {
    std::string digest;
    pliantora::Status verified;
    double hash_ms = ms([&] { digest = pliantora::updates::sha256_hex(bytes); });
    double sig_ms = ms([&] { verified = pliantora::updates::verify_minisign(bytes, argv[2], signature, argv[4]); });
    if (!verified) {
      std::cerr << verified.error() << "\n";
      return 1;
    }
    std::cout << hash_ms << " " << sig_ms << std::endl;
  }
  return 0;
}
