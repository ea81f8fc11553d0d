/*
 * Issues a centre's client key and certificate by running the openssl command twice: `req` makes a
 * new P-256 key and a signing request whose common name is the role, then `x509` signs that
 * request with the authority's CA. IssueCentreCertificate checks that none of the three output
 * paths exists before writing, runs both steps under a restrictive umask, then deletes the request
 * whether or not signing worked; on failure it calls RemoveCentreCertificate.
 */
#include "central/CentreCertificate.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

extern char** environ;

namespace exam::central {
namespace {

// Passed to `-days`; 825 days is about two years and three months.
constexpr int kValidDays = 825;

// Runs openssl with these arguments, without a shell; its messages go to
// our standard error. True when it exits 0.
bool RunOpenssl(const std::vector<std::string>& arguments, std::string& error) {
  std::vector<char*> argv;
  std::string program = "openssl";
  argv.push_back(program.data());
  // posix_spawnp takes non-const char*, so the arguments are copied; `copies` and `program` must
  // outlive the spawn because argv points into them.
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "openssl", nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    error = "cannot run openssl: " + std::string(strerror(spawned));
    return false;
  }
  int status = 0;
  // A signal interrupting the wait only restarts it.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      error = "waiting for openssl: " + std::string(strerror(errno));
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "openssl " + arguments.front() + " failed";
    return false;
  }
  return true;
}

// A random positive 128-bit serial, as CAs give.
std::string RandomSerial() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string serial = "0x";
  for (int i = 0; i < 32; ++i) {
    serial += kHex[random() % 16];
  }
  // 32 hex digits give 128 bits; forcing the first digit into 1–7 keeps the value below 2^127,
  // positive as a signed integer, and never leading with a zero digit.
  serial[2] = kHex[1 + random() % 7];  // the top bit clear, never zero
  return serial;
}

}  // namespace

bool IssueCentreCertificate(const std::string& role, const std::filesystem::path& caCert,
                            const std::filesystem::path& caKey, const std::filesystem::path& outDir,
                            CentreCertificateFiles& files, std::string& error) {
  std::error_code status;
  std::filesystem::create_directories(outDir, status);
  if (status) {
    error = outDir.string() + ": " + status.message();
    return false;
  }
  files.key = outDir / (role + ".key");
  files.certificate = outDir / (role + ".crt");
  const std::filesystem::path request = outDir / (role + ".csr");
  // All three are checked before anything is created, so a refusal never touches an existing key
  // or certificate.
  for (const auto& path : {files.key, files.certificate, request}) {
    if (std::filesystem::exists(path)) {
      error = path.string() + " exists already; not replaced";
      return false;
    }
  }
  // The key is made readable by its owner only from the start.
  const mode_t previousMask = umask(077);
  const bool issued =
      RunOpenssl({"req", "-new", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-subj",
                  "/CN=" + role, "-addext", "extendedKeyUsage=clientAuth", "-keyout", files.key.string(), "-out",
                  request.string()},
                 error) &&
      RunOpenssl({"x509", "-req", "-in", request.string(), "-CA", caCert.string(), "-CAkey", caKey.string(),
                  "-set_serial", RandomSerial(), "-days", std::to_string(kValidDays), "-sha256", "-copy_extensions",
                  "copy", "-out", files.certificate.string()},
                 error);
  umask(previousMask);
  std::filesystem::remove(request, status);
  if (!issued) {
    RemoveCentreCertificate(files);
    return false;
  }
  return true;
}

void RemoveCentreCertificate(const CentreCertificateFiles& files) {
  std::error_code ignored;
  std::filesystem::remove(files.key, ignored);
  std::filesystem::remove(files.certificate, ignored);
}

}  // namespace exam::central
