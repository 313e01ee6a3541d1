// The commands of docs/signing-packages.md, run as they stand there on a fresh key and package:
// each policy must accept what its recipe makes.

#include "PluginHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

namespace {


// The ```sh blocks of the document's section that starts with heading, in order.
std::vector<std::string> ShellBlocks(const std::string& readme, const std::string& heading) {
    const std::size_t start = readme.find("\n" + heading + "\n");
    if (start == std::string::npos) return {};
    const std::size_t end = readme.find("\n## ", start + 1);
    std::istringstream section(readme.substr(start, end == std::string::npos ? std::string::npos : end - start));
    std::vector<std::string> blocks;
    std::string line;
    std::string block;
    bool inside = false;
    while (std::getline(section, line)) {
        if (!inside && line == "```sh") {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            inside = false;
            blocks.push_back(block);
        } else if (inside) {
            block += line + "\n";
        }
    }
    return blocks;
}

bool OnPath(const std::string& tool) {
    return harness::RunProgram({"/bin/sh", "-c", "command -v " + tool + " >/dev/null"}).exitStatus == 0;
}

class SigningRecipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"gpg", "gpg1", "gpgconf", "rpmsign"}) {
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed: the signing recipe cannot run";
        }
        blocks = ShellBlocks("\n" + ReadText(SIGNING_SIGNING_PACKAGES), "# Signing packages");
        ASSERT_GE(blocks.size(), 4u) << "docs/signing-packages.md has no signing recipe";
    }

    // Runs the blocks for which wanted is true in one shell, in a fresh home that holds an
    // unsigned copy of every package they name; every package must then verify (status 0).
    std::string RunRecipe(bool (*wanted)(const std::string& block)) {
        TempDir home;
        std::string script = "set -euo pipefail\nunset GNUPGHOME\nexport HOME='" + home.Path() + "'\n" +
                             "export PATH='" + std::filesystem::path(SIGNING_HOST).parent_path().string() + "':\"$PATH\"\n" +
                             "cd \"$HOME\"\n"
                             // gpg 2 starts an agent for the home; it goes with the home.
                             "trap 'gpgconf --homedir \"$HOME/.gnupg\" --kill gpg-agent 2>/dev/null || true' EXIT\n";
        std::set<std::string> packages;
        const std::regex packageName(R"([A-Za-z0-9._-]+\.rpm)");
        for (const std::string& block : blocks) {
            if (!wanted(block)) continue;
            script += block;
            for (auto it = std::sregex_iterator(block.begin(), block.end(), packageName); it != std::sregex_iterator(); ++it) {
                packages.insert(it->str());
            }
        }
        EXPECT_FALSE(packages.empty());
        for (const std::string& package : packages) {
            std::filesystem::copy_file(FixturePath("unsigned.rpm"), home.Path() + "/" + package);
        }
        harness::ProgramRun run = harness::RunProgram({"/bin/bash", home.Write("recipe.sh", script)});
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        for (const std::string& package : packages) {
            EXPECT_NE(run.out.find(package + ": signed (key ID "), std::string::npos)
                << package << ":\n" << run.out << run.err;
        }
        return run.out;
    }

    static bool Modern(const std::string& block) { return block.find("--policy modern") != std::string::npos; }

    std::vector<std::string> blocks;
};

TEST_F(SigningRecipeTest, LegacyRecipeMakesPackagesTheDefaultPolicyAccepts) {
    const std::string out = RunRecipe([](const std::string& block) { return !Modern(block); });
    // The recipe's inspect shows the package's signatures and the key file.
    EXPECT_NE(out.find("hello-1.0-1.noarch.rpm (package)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("signer.asc (key file)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("hash_algorithm SHA1 (2)"), std::string::npos) << out;
}

TEST_F(SigningRecipeTest, ModernRecipeMakesPackagesTheModernPolicyAccepts) {
    ASSERT_TRUE(harness::LoadedPlugin().HasPolicies()) << "the plug-in exports no rpm_verify_policy";
    RunRecipe(Modern);
}

}  // namespace
