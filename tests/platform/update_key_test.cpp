#include "platform/update_key.h"

#include <gtest/gtest.h>

#include "platform/minisign.h"
#include "platform/update_signature.h"

namespace qm::platform {
namespace {

// A build either carries a usable minisign key or none, and without one nothing is installable.
TEST(UpdateKey, IsAMinisignKeyOrAbsentAndThenRefusesEveryPackage) {
    const std::string_view key = update_public_key();
    if (!key.empty()) {
        EXPECT_EQ(key.size(), 152u);
        auto parsed = parse_minisign_public_key(key);
        EXPECT_TRUE(parsed.ok()) << parsed.error().message();
        return;
    }
    Status s = verify_update_package(key, "", "package", "1.0.0");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(signature_failure(s.error()), SignatureFailure::kKeyMissing);
    EXPECT_EQ(s.error().message(), "本程序未配置更新签名公钥，无法验证更新包");
}

}  // namespace
}  // namespace qm::platform
