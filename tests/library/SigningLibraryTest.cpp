// libsigning through its installed header only, linked as a program links it: the verdicts with
// their names, messages, reasons, signers and policies; key files checked on their own; the
// version; handles read from several threads at once.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "signing.h"

namespace {

// Each test calls the library's C functions with paths to packages and keys, wraps the returned
// handle in an owning pointer, and reads it through accessor functions. The texts and key IDs are
// read while the handle is still alive, and its deleter hands it back to the library at the end of
// the scope. Tables of cases drive the verdict and key-file tests, and a null policy in them
// stands for the default, which reports itself as legacy. Later tests cover null handles, name
// lookups past their ends, and concurrent calls compared with verdicts first taken on one thread.
std::string Fixture(const std::string& name) { return std::string(SIGNING_FIXTURES) + "/" + name; }
std::string Example(const std::string& name) { return std::string(SIGNING_EXAMPLES) + "/" + name; }

// Lets unique_ptr return the handle through the library's own free function, also when a failed
// ASSERT leaves the test early.
struct ResultFree {
    void operator()(signing_result* result) const { signing_result_free(result); }
};
using Result = std::unique_ptr<signing_result, ResultFree>;

struct KeyCheckFree {
    void operator()(signing_key_check* check) const { signing_key_check_free(check); }
};
using KeyCheck = std::unique_ptr<signing_key_check, KeyCheckFree>;

// Collects the IDs by index and also checks the end of the list: the index equal to the count must
// give null. With one key, index 0 gives its ID and index 1 gives null.
std::vector<std::string> TrustedKeyIDs(const signing_result* result) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < signing_result_trusted_key_count(result); ++i) ids.emplace_back(signing_result_trusted_key_id(result, i));
    EXPECT_EQ(signing_result_trusted_key_id(result, ids.size()), nullptr);
    return ids;
}

const std::string ExampleKeyID = "0xAE086F74E2D99050";

// One verification and what its handle must say. The expected message is the package path exactly
// as passed followed by messageEnd. An empty reasonStart leaves the wording of the reason open,
// and a null policy must be reported as the policyName of the row.
struct VerifyCase {
    std::string package;
    std::string key;
    const char* policy;
    int status;
    std::string statusName;
    std::string messageEnd;
    std::string signer;
    std::string policyName;
    std::string reasonStart;
};

TEST(SigningLibrary, VerdictsCarryWhatTheCommandLineShows) {
    // The tampered package still names its signer although its status is 3, so a signer key ID
    // alone does not mean a good verdict. Only the unsigned package has an empty signer.
    const VerifyCase cases[] = {
        {Example("packages/hello-1.0-1.noarch.rpm"), Example("trusted-key.asc"), "modern", 0, "signed", " is signed.",
         ExampleKeyID, "modern", "signed by key ID 0xAE086F74E2D99050"},
        {Example("packages/hello-1.0-1.noarch.rpm"), Example("trusted-key.asc"), nullptr, 0, "signed", " is signed.",
         ExampleKeyID, "legacy", "signed by key ID 0xAE086F74E2D99050"},
        {Example("packages/hello-tampered-1.0-1.noarch.rpm"), Example("trusted-key.asc"), "legacy", 3, "invalid_hash",
         " has invalid hash.", ExampleKeyID, "legacy", "MD5 (tag 1004) differs"},
        {Fixture("unsigned.rpm"), Fixture("gpg1-key.asc"), "legacy", 1, "not_signed", " is not signed.", "", "legacy", ""},
        {Fixture("signed-v4.rpm"), Fixture("gpg1-key.asc"), "legacy", 2, "invalid_signature", " has invalid signature.",
         "0x95F483CAF07FAD04", "legacy", ""},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.package + " under " + (c.policy ? c.policy : "NULL"));
        const Result result(signing_verify(c.package.c_str(), c.key.c_str(), c.policy));
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(signing_result_status(result.get()), c.status);
        EXPECT_EQ(signing_result_status_name(result.get()), c.statusName);
        EXPECT_EQ(signing_result_message(result.get()), c.package + c.messageEnd);
        EXPECT_EQ(signing_result_signer_key_id(result.get()), c.signer);
        EXPECT_EQ(signing_result_policy(result.get()), c.policyName);
        const std::string reason = signing_result_reason(result.get());
        EXPECT_FALSE(reason.empty());
        // Searching backwards from position 0 can match only at the start, so the result is 0 for
        // a prefix and npos otherwise. An empty reasonStart matches any text, which leaves the
        // check for a non-empty reason as the one that counts in those rows.
        EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << reason;
        // The same verdict as rpm_verify_policy gives, which the library exports too.
        RPM_RESULT direct = rpm_verify_policy(c.package.c_str(), c.key.c_str(),
                                              c.policyName == "modern" ? RPM_POLICY_MODERN : RPM_POLICY_LEGACY);
        EXPECT_EQ(direct.status, c.status);
        EXPECT_STREQ(direct.message, signing_result_message(result.get()));
        // The message of the direct call belongs to the caller and is released with free, after
        // its last comparison. The text from the handle is not freed here, since it goes with the
        // handle.
        std::free(direct.message);
    }
}

TEST(SigningLibrary, ReasonsNameThePolicyAsAnArgumentNotAnOption) {
    // The legacy policy refuses a SHA-256 signature that the modern one takes.
    const Result result(signing_verify(Fixture("modern-rsa2048.rpm").c_str(), Fixture("rsa2048-sha512-key.asc").c_str(), "legacy"));
    ASSERT_NE(result, nullptr);
    const std::string reason = signing_result_reason(result.get());
    // The reason suggests another policy in words that suit a caller of the library, so
    // command-line option syntax must not appear in it.
    EXPECT_NE(reason.find("verify under the modern policy"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("--policy"), std::string::npos) << reason;
}

TEST(SigningLibrary, TrustedKeyIDsAreThoseOfThePolicy) {
    const Result modern(signing_verify(Example("packages/hello-1.0-1.noarch.rpm").c_str(), Example("trusted-key.asc").c_str(), "modern"));
    EXPECT_EQ(TrustedKeyIDs(modern.get()), std::vector<std::string>{ExampleKeyID});
    // A missing key file still yields a handle that can be read: it has the error status, a reason
    // and no trusted keys.
    const Result none(signing_verify(Example("packages/hello-1.0-1.noarch.rpm").c_str(), Fixture("no-such-key.asc").c_str(), "modern"));
    EXPECT_EQ(TrustedKeyIDs(none.get()), std::vector<std::string>{});
    EXPECT_EQ(signing_result_status(none.get()), RPM_STATUS_ERROR);
    EXPECT_STREQ(signing_result_reason(none.get()), "the key file is missing");
}

TEST(SigningLibrary, AnUnknownPolicyIsAnErrorThatNamesThePolicies) {
    // An unknown name does not fall back to the default as a null policy does. The handle carries
    // the error and repeats the name as it was given.
    const Result result(signing_verify(Example("packages/hello-1.0-1.noarch.rpm").c_str(), Example("trusted-key.asc").c_str(), "moden"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(signing_result_status(result.get()), RPM_STATUS_ERROR);
    EXPECT_STREQ(signing_result_status_name(result.get()), "error");
    EXPECT_STREQ(signing_result_message(result.get()), "Unknown verification policy moden");
    EXPECT_STREQ(signing_result_reason(result.get()), "no policy is named moden; the policies are legacy, modern and strict");
    EXPECT_STREQ(signing_result_policy(result.get()), "moden");
    const KeyCheck check(signing_check_key(Example("trusted-key.asc").c_str(), "moden"));
    EXPECT_EQ(signing_key_check_usable(check.get()), 0);
}

TEST(SigningLibrary, ANullHandleReadsAsAnError) {
    EXPECT_EQ(signing_result_status(nullptr), RPM_STATUS_ERROR);
    EXPECT_STREQ(signing_result_status_name(nullptr), "error");
    // EXPECT_STREQ tells a null pointer from an empty string, so these accessors must return real
    // empty text that a caller can print without a check.
    for (const char* text : {signing_result_message(nullptr), signing_result_reason(nullptr), signing_result_signer_key_id(nullptr),
                             signing_result_policy(nullptr), signing_key_check_policy(nullptr)}) {
        EXPECT_STREQ(text, "");
    }
    EXPECT_EQ(signing_result_trusted_key_count(nullptr), 0u);
    // Unlike the text accessors, a lookup by index answers null when there is no such element.
    EXPECT_EQ(signing_result_trusted_key_id(nullptr, 0), nullptr);
    EXPECT_EQ(signing_key_check_usable(nullptr), 0);
    EXPECT_STRNE(signing_key_check_problem(nullptr), "");
    signing_result_free(nullptr);
    signing_key_check_free(nullptr);
}

// One key file checked under one policy. Where a usable row lists no keyIDs, the IDs are not
// compared; where an unusable row has an empty problemStart, any non-empty problem will do.
struct KeyCase {
    std::string key;
    const char* policy;
    bool usable;
    std::string problemStart;
    std::vector<std::string> keyIDs;
};

TEST(SigningLibrary, KeyFilesAreCheckedOnTheirOwn) {
    // mkdtemp writes the generated name over the six X characters, so this has to be a writable
    // array. The folder itself later serves as the case of a key path that is a folder.
    char folder[] = "/tmp/signing-library-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string empty = std::string(folder) + "/empty.asc";
    std::fclose(std::fopen(empty.c_str(), "w"));
    const KeyCase cases[] = {
        {Example("trusted-key.asc"), "modern", true, "", {ExampleKeyID}},
        {Example("trusted-key.asc"), nullptr, true, "", {ExampleKeyID}},
        {Fixture("ed25519-key.asc"), "modern", true, "", {}},
        {Fixture("ed25519-key.asc"), "legacy", false, "", {}},
        {Fixture("no-such-key.asc"), "modern", false, "the key file is missing", {}},
        {folder, "modern", false, "the key file is a folder", {}},
        {empty, "legacy", false, "the key file is empty", {}},
        {Example("packages/hello-1.0-1.noarch.rpm"), "modern", false, "the key file is an RPM package, not a public key", {}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key + " under " + (c.policy ? c.policy : "NULL"));
        const KeyCheck check(signing_check_key(c.key.c_str(), c.policy));
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(signing_key_check_usable(check.get()), c.usable ? 1 : 0);
        const std::string problem = signing_key_check_problem(check.get());
        // The problem text is empty exactly when the key file is usable, so either one can be
        // derived from the other.
        EXPECT_EQ(problem.empty(), c.usable) << problem;
        EXPECT_EQ(problem.rfind(c.problemStart, 0), 0u) << problem;
        EXPECT_STREQ(signing_key_check_policy(check.get()), c.policy ? c.policy : "legacy");
        if (c.usable && !c.keyIDs.empty()) {
            // The count is asserted first because the loop below compares by position and would
            // otherwise ask for IDs past the end.
            ASSERT_EQ(signing_key_check_key_count(check.get()), c.keyIDs.size());
            for (size_t i = 0; i < c.keyIDs.size(); ++i) EXPECT_EQ(signing_key_check_key_id(check.get(), i), c.keyIDs[i]);
        }
        // For a refused key file the count is 0, so this asks for index 0 and must get null too.
        EXPECT_EQ(signing_key_check_key_id(check.get(), signing_key_check_key_count(check.get())), nullptr);
        if (!c.usable) {
            EXPECT_EQ(signing_key_check_key_count(check.get()), 0u);
        }
    }
    // The file goes first, since rmdir removes only an empty folder.
    unlink(empty.c_str());
    rmdir(folder);
}

TEST(SigningLibrary, VersionPoliciesAndStatusNames) {
    EXPECT_STREQ(signing_version(), SIGNING_EXPECTED_VERSION);
    EXPECT_EQ(std::to_string(SIGNING_VERSION_MAJOR) + "." + std::to_string(SIGNING_VERSION_MINOR), signing_version());
    // As the OpenSSL the library runs with says: every post-quantum algorithm of OpenPGP, from 3.5 on.
    bool fetched = true;
    for (const char* name : {"ML-DSA-65", "ML-DSA-87", "SLH-DSA-SHAKE-128s", "SLH-DSA-SHAKE-128f", "SLH-DSA-SHAKE-256s"}) {
        EVP_SIGNATURE* algorithm = EVP_SIGNATURE_fetch(nullptr, name, nullptr);
        // A single algorithm that cannot be fetched turns the expectation to false for good. The
        // free call accepts the null of a failed fetch.
        fetched = fetched && algorithm != nullptr;
        EVP_SIGNATURE_free(algorithm);
    }
    EXPECT_EQ(signing_verifies_post_quantum(), fetched ? 1 : 0);
    EXPECT_STREQ(signing_policy_name(0), "legacy");
    EXPECT_STREQ(signing_policy_name(1), "modern");
    EXPECT_STREQ(signing_policy_name(2), "strict");
    // Past the last policy the name is null, which lets a caller list the policies by counting up;
    // an unknown status gets the text "unknown" instead.
    EXPECT_EQ(signing_policy_name(3), nullptr);
    const char* names[] = {"signed", "not_signed", "invalid_signature", "invalid_hash", "invalid_structure", "error"};
    for (int status = 0; status <= 5; ++status) EXPECT_STREQ(signing_status_name(status), names[status]);
    EXPECT_STREQ(signing_status_name(-1), "unknown");
    EXPECT_STREQ(signing_status_name(6), "unknown");
}

TEST(SigningLibrary, CallsOnSeveralThreadsGiveTheVerdictsOfOne) {
    const std::string packages[] = {Example("packages/hello-1.0-1.noarch.rpm"), Example("packages/hello-tampered-1.0-1.noarch.rpm"),
                                    Example("packages/bulk-1.0-1.noarch.rpm")};
    const std::string key = Example("trusted-key.asc");
    std::vector<std::string> alone;
    for (const std::string& package : packages) {
        const Result result(signing_verify(package.c_str(), key.c_str(), "modern"));
        alone.push_back(std::string(signing_result_status_name(result.get())) + " " + signing_result_reason(result.get()));
    }
    constexpr int Threads = 6;
    // Sized before the threads start, so the outer vector never moves and each thread appends only
    // to its own element, without a lock.
    std::vector<std::vector<std::string>> seen(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run. The rest is captured by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                // The shift by thread number mixes the packages: thread 0 takes 0, 1, 2, 0 and
                // thread 1 takes 1, 2, 0, 1, while threads 0 and 3 work on the same package in the
                // same round.
                const std::string& package = packages[(t + round) % std::size(packages)];
                const Result result(signing_verify(package.c_str(), key.c_str(), "modern"));
                const KeyCheck check(signing_check_key(key.c_str(), "modern"));
                // The texts taken alone never carry the suffix, so a key refused on any thread
                // shows up as a mismatch in the comparison below.
                seen[t].push_back(std::string(signing_result_status_name(result.get())) + " " + signing_result_reason(result.get()) +
                                  (signing_key_check_usable(check.get()) ? "" : " (key refused)"));
            }
        });
    }
    // Joining comes before any reading of the collected texts, so the comparisons run on the main
    // thread with no writer left.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < Threads; ++t) {
        for (int round = 0; round < 4; ++round) EXPECT_EQ(seen[t][round], alone[(t + round) % std::size(packages)]);
    }
}

}  // namespace
