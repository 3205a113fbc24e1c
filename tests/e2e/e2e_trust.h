#pragma once
// What the end-to-end test build trusts, made when it was built (make_e2e_trust.cpp): the test
// authority's PEM file, and the Base64 of the minisign public key file that verifies the test
// update packages.

#include <string_view>

namespace qm::e2e {

std::string_view test_ca_file();
std::string_view test_update_public_key();

}  // namespace qm::e2e
