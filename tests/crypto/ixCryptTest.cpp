#include "crypto/ixCryptSignature.h"

#include <gtest/gtest.h>

#include "crypto/ixCryptUtils.h"
#include "ixTestSupport.h"
#include "text/ixStringsUtils.h"

namespace ix {
namespace {

using test::Bytes;

// Creating by name is the DKIM tests': every hash, signature, canonicalization and key kind comes
// from the DKIM configuration. SHA-1's values are the DKIM interop case's rsa-sha1 signatures, which
// the peers verify; both hashes share the reuse after Done checked here.
TEST(HashTest, KnownValuesAndReuseAfterDone) {
    TixSha256 sha256;
    for (int round = 0; round < 2; ++round) {
        sha256.Update(std::string_view("ab"));
        sha256.Update(std::string_view("c"));
        EXPECT_EQ(BytesToHex(sha256.Done()),
                  "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    }
}

class RsaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key_ = new TixOpenSslRsaKey;
        key_->GenerateKey();
    }
    static void TearDownTestSuite() { delete key_; }
    static TixOpenSslRsaKey* key_;
};
TixOpenSslRsaKey* RsaTest::key_ = nullptr;

TEST_F(RsaTest, DerFormsAndComponentsRoundTrip) {
    TixOpenSslRsaKey copy;
    copy.SetPublicKeyInfo(key_->GetPublicKeyInfo());
    EXPECT_EQ(copy.GetRsaPublicKey(), key_->GetRsaPublicKey());
    copy.SetRsaPrivateKey(key_->GetRsaPrivateKey());
    EXPECT_EQ(copy.GetRsaPrivateKey(), key_->GetRsaPrivateKey());

    TixByteArray modulus, exponent;
    key_->GetRsaPublicKeyComponents(modulus, exponent);
    EXPECT_EQ(exponent, (TixByteArray{1, 0, 1}));
    copy.SetRsaPublicKeyComponents("0x" + BytesToHex(modulus), exponent);
    EXPECT_EQ(copy.GetPublicKeyInfo(), key_->GetPublicKeyInfo());
    copy.SetRsaPublicKeyComponents(std::string_view("65537"), exponent);
    EXPECT_EQ(copy.KeyBits(), 17);
}

// Signing, and verifying with the public half from a key record, are the DKIM tests'; changed data
// failing is the DKIM interop case's.
TEST_F(RsaTest, MissingKeysAndBadInputRaiseCodedErrors) {
    TixOpenSslRsaKey empty;
    TixSignatureRsaSha256 signer;
    std::string message;
    EXPECT_EQ(test::CodeOf([&] { signer.Sign(); }, &message), ixcKeyRequired);
    EXPECT_EQ(message, "A key is required to complete the operation");
    EXPECT_EQ(test::CodeOf([&] { signer.SetPrivateKey(empty); }), ixcKeyRequired);
    EXPECT_EQ(test::CodeOf([&] { empty.GetPublicKeyInfo(); }), ixcKeyRequired);
    EXPECT_EQ(test::CodeOf([&] { empty.SetRsaPrivateKey({}); }), ixcKeyRequired);
    EXPECT_THROW(empty.SetPublicKeyInfo(Bytes("\x30\x03\x02\x01\x01")), EixCryptError);
    EXPECT_THROW(empty.LoadPrivateKey("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
                 EixCryptError);

    TixSignatureRsaSha256 verifier;
    verifier.SetPublicKey(*key_);
    EXPECT_THROW(verifier.Verify(TixByteArray(256)), EixCryptError);  // nothing hashed yet
    TixEd25519Key ed;
    ed.GenerateKey();
    EXPECT_THROW(signer.SetPrivateKey(ed), EixCryptError);  // a key of the wrong kind
}

}  // namespace
}  // namespace ix
