// Makes the HTTP client trust the given certificates (the test services' own roots) in place of
// the built-in set for one test, and puts the built-in set back after it.
//
//   test::TrustedRoots roots(secure.certificate_pem() + other.certificate_pem());
#pragma once

#include <string>

#include "support/http_client.h"

namespace dm::test {

class TrustedRoots {
public:
    explicit TrustedRoots(std::string pem) { replace_trusted_roots(std::move(pem)); }
    ~TrustedRoots() { replace_trusted_roots(""); }
    TrustedRoots(const TrustedRoots&) = delete;
    TrustedRoots& operator=(const TrustedRoots&) = delete;
};

}  // namespace dm::test
