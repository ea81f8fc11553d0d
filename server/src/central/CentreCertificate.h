#pragma once

// A centre's client certificate, issued with the `openssl` command: a new
// P-256 key and a certificate for client authentication whose common name
// is the centre's role, signed by the authority's CA. PostgreSQL's `cert`
// authentication matches that common name to the role logging in.

#include <filesystem>
#include <string>

namespace exam::central {

struct CentreCertificateFiles {
  std::filesystem::path key;          // <out>/<role>.key, readable by its owner only
  std::filesystem::path certificate;  // <out>/<role>.crt
};

// Writes both files into `outDir` (created if missing). Refuses to replace
// a file that exists. On failure nothing is left behind.
bool IssueCentreCertificate(const std::string& role, const std::filesystem::path& caCert,
                            const std::filesystem::path& caKey, const std::filesystem::path& outDir,
                            CentreCertificateFiles& files, std::string& error);

void RemoveCentreCertificate(const CentreCertificateFiles& files);

}  // namespace exam::central
