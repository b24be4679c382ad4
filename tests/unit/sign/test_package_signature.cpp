// The package signature verifier against OpenSSL's own signatures and the
// package builder's, with the test-only keys of tests/sign/keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "sign/package_signature.h"
#include "signing.h"
#include "test_files.h"

namespace {

// Takes the directory part of this source's own path, so tests/unit/sign/ leads to
// tests/sign/keys. Where the compiler was given a relative path, the tests must run from the
// directory it was compiled in.
const std::string kKeys = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/../../sign/keys/";

std::string KeyPath(const std::string &name) {
    return kKeys + "test-only-" + name + ".pem";
}

std::string KeyText(const std::string &name) {
    return TEST_ReadFile(KeyPath(name));
}

// True only when the shell exits with 0. For a pipeline that is the status of its last command, so
// the tests that pipe through cut also compare the text it wrote.
bool Shell(const std::string &cmd) {
    return std::system(cmd.c_str()) == 0;
}

// A package-sized file whose bytes all differ in their neighbourhood, larger
// than one piece of the streaming hash.
std::string Payload(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // 131 is odd, so any 256 bytes in a row would run through all values; i / 251 breaks the
        // 256-byte period. Bytes 0, 1 and 2 are 0, 131 and 6 (262 & 0xff), and a byte 256 further
        // on is 1 or 2 higher, modulo 256.
        data[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return data;
}

// Gives each test a temporary package and the path of its signature. The members are public
// because the case table's lambdas reach them through a plain SignatureCheck pointer.
class SignatureCheck : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir_.Valid());
        pkg_ = dir_.Path() + "/Program.bin";
        sig_ = pkg_ + ".sig";
        TEST_WriteFile(pkg_, Payload(200000));
    }
    void OpensslSign(const std::string &key) {
        // A failed ASSERT leaves only this helper, not the test that called it; the case then goes
        // on to its verdict with whatever signature file is there.
        ASSERT_TRUE(Shell("openssl dgst -sha256 -sign " + KeyPath(key + ".key") + " -out " + sig_ + " " + pkg_));
    }
    UPDATE_SIG_RESULT_E Verify(const std::vector<std::string> &names) {
        std::vector<std::string> texts;
        for (const std::string &n : names) {
            texts.push_back(KeyText(n + ".pub"));
        }
        // The pointers are taken only after texts is complete: a later push_back could move the
        // strings and leave earlier c_str() pointers dangling. Both vectors must outlive the call
        // below.
        std::vector<const char *> keys;
        for (const std::string &t : texts) {
            keys.push_back(t.c_str());
        }
        return UPDATE_VerifyFile(pkg_.c_str(), sig_.c_str(), keys.data(), keys.size());
    }
    void Change(size_t at) {
        std::string data = TEST_ReadFile(pkg_);
        // Flips one bit and keeps the length, so only the content can alter the verdict. The
        // offset must lie inside the file; with 200000 bytes the last one is 199999.
        data[at] = static_cast<char>(data[at] ^ 0x80);
        TEST_WriteFile(pkg_, data);
    }

    TEST_TempDir dir_;
    std::string pkg_;
    std::string sig_;
};

TEST_F(SignatureCheck, VerdictsOfSignaturesAndChanges) {
    const std::vector<std::string> builtIn = {"ec", "rsa"};
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas capture nothing and get the fixture as their
        // argument. Each prepares the files for one row, starting from a fresh package without a
        // signature.
        void (*make)(SignatureCheck *);
        std::vector<std::string> keys;
        UPDATE_SIG_RESULT_E verdict;
    };
    const Case cases[] = {
        {"OpenSSL EC", [](SignatureCheck *t) { t->OpensslSign("ec"); }, builtIn, UPDATE_SIG_VALID},
        {"OpenSSL RSA", [](SignatureCheck *t) { t->OpensslSign("rsa"); }, builtIn, UPDATE_SIG_VALID},
        {"mkpkg EC",
         [](SignatureCheck *t) {
             std::string err;
             // MKPKG_Sign is given only the package path. The valid verdict depends on it leaving
             // the signature at that path plus ".sig", where Verify looks.
             ASSERT_EQ(MKPKG_Sign(KeyPath("ec.key").c_str(), {}, t->pkg_.c_str(), &err), 0) << err;
         },
         builtIn, UPDATE_SIG_VALID},
        {"mkpkg RSA, second key only",
         [](SignatureCheck *t) {
             std::string err;
             ASSERT_EQ(MKPKG_Sign(KeyPath("rsa.key").c_str(), {}, t->pkg_.c_str(), &err), 0) << err;
         },
         {"rsa"},
         UPDATE_SIG_VALID},
        {"EC signature, RSA key only", [](SignatureCheck *t) { t->OpensslSign("ec"); }, {"rsa"}, UPDATE_SIG_NO_MATCH},
        {"another key", [](SignatureCheck *t) { t->OpensslSign("other"); }, builtIn, UPDATE_SIG_NO_MATCH},
        {"no signature", [](SignatureCheck *) {}, builtIn, UPDATE_SIG_MISSING},
        {"empty signature", [](SignatureCheck *t) { TEST_WriteFile(t->sig_, ""); }, builtIn, UPDATE_SIG_UNREADABLE},
        {"signature too long", [](SignatureCheck *t) { TEST_WriteFile(t->sig_, std::string(1025, 'x')); }, builtIn,
         UPDATE_SIG_UNREADABLE},
        {"truncated EC signature",
         [](SignatureCheck *t) {
             t->OpensslSign("ec");
             std::string sig = TEST_ReadFile(t->sig_);
             // One byte less leaves a file that is neither empty nor too long, so the expected
             // verdict is a failed match, not an unreadable signature. The DER length inside now
             // promises more than the file holds.
             TEST_WriteFile(t->sig_, sig.substr(0, sig.size() - 1));
         },
         builtIn, UPDATE_SIG_NO_MATCH},
        {"truncated RSA signature",
         [](SignatureCheck *t) {
             t->OpensslSign("rsa");
             std::string sig = TEST_ReadFile(t->sig_);
             // An RSA signature is as long as the key's modulus, so one that lacks a byte can fit
             // no key of that size.
             TEST_WriteFile(t->sig_, sig.substr(0, sig.size() - 1));
         },
         builtIn, UPDATE_SIG_NO_MATCH},
        {"head byte", [](SignatureCheck *t) { t->OpensslSign("ec"), t->Change(0); }, builtIn, UPDATE_SIG_NO_MATCH},
        {"table byte", [](SignatureCheck *t) { t->OpensslSign("rsa"), t->Change(2060); }, builtIn, UPDATE_SIG_NO_MATCH},
        // Past the first piece the hash reads.
        {"payload byte", [](SignatureCheck *t) { t->OpensslSign("ec"), t->Change(199999); }, builtIn,
         UPDATE_SIG_NO_MATCH},
        {"package gone",
         [](SignatureCheck *t) {
             t->OpensslSign("ec");
             // Signed first, since OpenSSL needs the package to do so. With the signature in
             // place, the verdict can come only from the absent package.
             std::remove(t->pkg_.c_str());
         },
         builtIn, UPDATE_SIG_PACKAGE_UNREADABLE},
        {"only refused keys", [](SignatureCheck *t) { t->OpensslSign("ec"); }, {"rsa1024", "p384"}, UPDATE_SIG_NO_KEY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier rows may have changed a byte or deleted the package, and most leave a signature
        // behind. Both are reset here, or a row such as "no signature" would judge its
        // predecessor's files. The result of remove is ignored, because the first row has nothing
        // to delete.
        TEST_WriteFile(pkg_, Payload(200000));
        std::remove(sig_.c_str());
        c.make(this);
        // The message operand is evaluated only when the comparison fails, so a passing row
        // verifies once and a failing one verifies again to name its verdict.
        EXPECT_EQ(Verify(c.keys), c.verdict) << UPDATE_SigResultText(Verify(c.keys));
    }
}

TEST_F(SignatureCheck, MkpkgSignatureVerifiesWithOpenssl) {
    std::string err;
    for (const char *key : {"ec", "rsa"}) {
        SCOPED_TRACE(key);
        // Both rounds sign the same package, so the RSA signature has to replace the EC one at the
        // same path for the second check to pass.
        ASSERT_EQ(MKPKG_Sign(KeyPath(std::string(key) + ".key").c_str(), {}, pkg_.c_str(), &err), 0) << err;
        EXPECT_TRUE(Shell("openssl dgst -sha256 -verify " + KeyPath(std::string(key) + ".pub") + " -signature " + sig_ +
                          " " + pkg_ + " >/dev/null"));
    }
}

TEST(SignatureKeys, AcceptedKindsAndSizes) {
    const struct {
        const char *name;
        bool accepted;
    } cases[] = {{"ec.pub", true}, {"rsa.pub", true}, {"rsa1024.pub", false}, {"p384.pub", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts empty, so that the failure message shows no leftover from the previous key when
        // the call gives no reason.
        char why[128] = "";
        EXPECT_EQ(UPDATE_CheckKeyPem(KeyText(c.name).c_str(), why, sizeof why), c.accepted) << why;
    }
    char why[128] = "";
    // The BEGIN and END lines are right but the body is no key, so framing alone must not be
    // enough. The reason is compared word for word below.
    EXPECT_FALSE(UPDATE_CheckKeyPem("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", why, sizeof why));
    EXPECT_STREQ(why, "not a PEM public key");
}

TEST(SignatureKeys, FingerprintIsSha256OfTheDerKey) {
    TEST_TempDir dir;
    for (const char *name : {"ec.pub", "rsa.pub"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.Path() + "/fp";
        ASSERT_TRUE(
            Shell("openssl pkey -pubin -in " + KeyPath(name) + " -outform DER | sha256sum | cut -c1-64 > " + out));
        char hex[UPDATE_FINGERPRINT_SIZE] = "";
        ASSERT_TRUE(UPDATE_KeyFingerprint(KeyText(name).c_str(), hex));
        // cut ends its line with a newline, which the fingerprint string lacks.
        EXPECT_EQ(std::string(hex) + "\n", TEST_ReadFile(out));
    }
}

TEST(SignatureHash, StreamedHashMatchesOpenssl) {
    TEST_TempDir dir;
    // Several pieces and a partial last one.
    const std::string file = dir.Path() + "/big";
    // 5 * 65536 + 123 is 327803 bytes, so the length is no multiple of 65536.
    TEST_WriteFile(file, Payload(5 * 65536 + 123));
    ASSERT_TRUE(Shell("sha256sum " + file + " | cut -c1-64 > " + file + ".sum"));
    uint8_t digest[UPDATE_SHA256_SIZE];
    ASSERT_TRUE(UPDATE_HashFile(file.c_str(), digest));
    char hex[UPDATE_FINGERPRINT_SIZE];
    for (size_t i = 0; i < sizeof digest; ++i) {
        // Each call writes two digits and a terminator that the next call overwrites. For a
        // 32-byte digest the last one fills positions 62 to 64, so hex needs 65 characters.
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    EXPECT_EQ(std::string(hex) + "\n", TEST_ReadFile(file + ".sum"));
    EXPECT_FALSE(UPDATE_HashFile((dir.Path() + "/none").c_str(), digest));
}

// The hash fed in pieces of every awkward size, each message length about
// the padding's edges and beyond a block, against sha256sum of the same
// bytes: the processor's instructions where it has them, and mbed TLS's code.
class PiecewiseHash : public ::testing::TestWithParam<bool> {};

TEST_P(PiecewiseHash, MatchesSha256sum) {
    struct Case {
        size_t length;
        size_t piece;
    };
    // SHA-256 padding takes at least 9 bytes in 64-byte blocks. 55 + 9 fills one block exactly
    // while 56 needs a second; 119 + 9 fills two and 120 needs a third.
    const Case cases[] = {{0, 1},    {1, 1},    {3, 2},    {55, 55},  {56, 56},          {57, 7},        {63, 64},
                          {64, 64},  {64, 1},   {65, 33},  {119, 60}, {120, 120},        {127, 13},      {128, 64},
                          {129, 65}, {1000, 3}, {4096, 0}, {4159, 0}, {65536 + 7, 4095}, {300001, 65536}};
    TEST_TempDir dir;
    const std::string data = Payload(300001);
    std::string list;
    std::string expected;
    for (size_t c = 0; c < std::size(cases); ++c) {
        const Case &k = cases[c];
        const std::string file = dir.Path() + "/m" + std::to_string(c);
        TEST_WriteFile(file, data.substr(0, k.length));
        list += " " + file;
        UPDATE_Sha256 hash(GetParam());
        // A piece of 0 feeds the whole message at once.
        const size_t piece = k.piece == 0 ? k.length + 1 : k.piece;
        // A length of 65 in pieces of 33 is added as 33 and then 32. With length 0 the loop never
        // runs, so Finish alone must give the hash of the empty message.
        for (size_t at = 0; at < k.length; at += piece) {
            ASSERT_TRUE(hash.Add(data.data() + at, std::min(piece, k.length - at)));
        }
        uint8_t digest[UPDATE_SHA256_SIZE];
        ASSERT_TRUE(hash.Finish(digest));
        char hex[UPDATE_FINGERPRINT_SIZE];
        for (size_t i = 0; i < sizeof digest; ++i) {
            std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        }
        expected += std::string(hex) + "\n";
    }
    // One sha256sum run prints its lines in argument order, the order in which expected was built,
    // so the two texts can be compared whole.
    ASSERT_TRUE(Shell("sha256sum" + list + " | cut -c1-64 > " + dir.Path() + "/sums"));
    EXPECT_EQ(expected, TEST_ReadFile(dir.Path() + "/sums"));
}

INSTANTIATE_TEST_SUITE_P(SignatureHash, PiecewiseHash, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return param.param ? "Portable" : "Native";
                         });

}  // namespace
