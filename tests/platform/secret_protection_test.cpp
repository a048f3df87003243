/*
 * Checks that a secret sealed by protect_secret opens again only with the same key file, user id
 * and machine id, and that the base64 form used for the sealed text is strict. The fixture
 * supplies the binding and a folder that starts without a key; the first successful protect_secret
 * makes the key file and later calls reuse it. Failures come back as an empty optional, not as an
 * exception.
 */
#include "platform/secret_protection.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/base64.hpp"
#include "support/temp_folder.hpp"

namespace tolvane::platform {
namespace {

class SecretProtectionTest : public ::testing::Test {
 protected:
  // Built anew on each call, so a test can change its copy without touching the others. The
  // folders data/tolvane do not exist at first, so protecting has to create them.
  SecretBinding binding() const { return {folder_.path() / "data" / "tolvane" / "secret.key", 1000, "machine-a"}; }
  // GoogleTest makes a new fixture object for each test, so no key carries over from one test to
  // the next.
  testing::TempFolder folder_;
};

TEST_F(SecretProtectionTest, RoundTripNeverShowsThePlainText) {
  std::optional<std::string> sealed = protect_secret("pässwörd 123", binding());
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("pässwörd"), std::string::npos);
  EXPECT_TRUE(base64_decode(*sealed));
  EXPECT_EQ(unprotect_secret(*sealed, binding()), "pässwörd 123");
  // Each protection is fresh, so equal passwords do not show as equal texts.
  EXPECT_NE(protect_secret("pässwörd 123", binding()), sealed);
}

TEST_F(SecretProtectionTest, KeyFileIsMadeOnceAndPrivate) {
  ASSERT_TRUE(protect_secret("a", binding()));
  struct stat info {};
  ASSERT_EQ(::stat(binding().key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  std::string first = testing::read_file(binding().key_file);
  ASSERT_TRUE(protect_secret("b", binding()));
  // A new key on the second call would leave the text sealed by the first one unreadable.
  EXPECT_EQ(testing::read_file(binding().key_file), first);
}

TEST_F(SecretProtectionTest, OtherAccountMachineOrKeyOpensNothing) {
  std::string sealed = *protect_secret("secret", binding());
  // Each of the three bindings differs from the sealing one in a single part, so each part is
  // shown to matter by itself.
  SecretBinding other_account = binding();
  other_account.user_id = 1001;
  SecretBinding other_machine = binding();
  other_machine.machine_id = "machine-b";
  SecretBinding other_key = binding();
  other_key.key_file = folder_.path() / "elsewhere" / "secret.key";
  ASSERT_TRUE(protect_secret("x", other_key));  // that key file exists, but it is another key
  for (const SecretBinding& other : {other_account, other_machine, other_key})
    EXPECT_EQ(unprotect_secret(sealed, other), std::nullopt);
}

TEST_F(SecretProtectionTest, DamagedOrEmptyTextsOpenNothing) {
  std::string sealed = *protect_secret("secret", binding());
  std::string flipped = *base64_decode(sealed);
  // One flipped bit leaves the base64 valid, so the damage has to be noticed when the text is
  // opened.
  flipped[flipped.size() / 2] ^= 1;
  // The last text loses one whole group of four characters, so it is still well-formed base64 but
  // its end is missing.
  const std::string texts[] = {"", "not base64!", base64_encode("short"), base64_encode(flipped),
                               sealed.substr(0, sealed.size() - 4)};
  for (const std::string& text : texts) EXPECT_EQ(unprotect_secret(text, binding()), std::nullopt) << text;
  // An empty secret is not sealed at all.
  EXPECT_EQ(protect_secret("", binding()), std::nullopt);
}

TEST_F(SecretProtectionTest, NoKeyFileMeansNoProtectionAndNoCreationOnRead) {
  SecretBinding blocked = binding();
  testing::write_file(folder_.path() / "file", "x");
  blocked.key_file = folder_.path() / "file" / "secret.key";  // its folder cannot exist
  EXPECT_EQ(protect_secret("secret", blocked), std::nullopt);
  std::string sealed = *protect_secret("secret", binding());
  std::filesystem::remove(binding().key_file);
  // Opening must not make a missing key: a fresh one could not open the text anyway.
  EXPECT_EQ(unprotect_secret(sealed, binding()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(binding().key_file));
}

TEST(Base64, StandardPaddedForm) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_decode("Zg=="), "f");
  EXPECT_EQ(base64_decode("Zm8="), "fo");
  EXPECT_EQ(base64_decode(""), "");
  // In order: a length that is no multiple of four, three padding signs, a trailing line break,
  // padding inside a group, and data after the padding.
  for (const char* bad : {"Zg=", "Z===", "Zm9v\n", "Zm=v", "Zg==Zg=="}) EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace tolvane::platform
