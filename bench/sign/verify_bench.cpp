// Time and peak memory of one package signature check:
//   verify_bench PACKAGE PUBLIC.pem   (the signature is PACKAGE.sig)
// Prints the verdict, the wall time of the check and the peak resident size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "sign/package_signature.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: verify_bench PACKAGE PUBLIC.pem\n");
        return 1;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string sig = std::string(argv[1]) + UPDATE_SIGNATURE_SUFFIX;
    const char *keys[] = {pem.c_str()};
    const auto start = std::chrono::steady_clock::now();
    const UPDATE_SIG_RESULT_E verdict = UPDATE_VerifyFile(argv[1], sig.c_str(), keys, 1);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s: %.3f s, peak resident %ld KiB\n", UPDATE_SigResultText(verdict), took.count(), usage.ru_maxrss);
    return verdict == UPDATE_SIG_VALID ? 0 : 2;
}
