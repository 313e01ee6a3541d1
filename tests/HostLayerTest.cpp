// The reference host's operations and its session files.

#include "ErrorOf.h"
#include "PluginHarness.h"
#include "SessionFile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Only a closed reference with a name in it is replaced; "${}", a bare "$A" and an unclosed "${A"
// come through as written. An unset name and an empty value both expand to nothing, which is how
// "${UNSET}/key" turns into "/key".
TEST(HostLayerTest, ExpandOperandReplacesSessionValues) {
    host::Session session;
    session.Environment() = {{"A", "alpha"}, {"EMPTY", ""}, {"LOOP", "${A}"}};
    // The last case joins both outcomes: "${A}${" gives "alpha${", so an unclosed tail stays
    // literal without undoing the replacement before it.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"${A}", "alpha"},
        {"x${A}y${A}z", "xalphayalphaz"},
        {"${UNSET}/key", "/key"},
        {"${EMPTY}", ""},
        {"${LOOP}", "${A}"},  // inserted values are not expanded again
        {"${}", "${}"},
        {"$A {A} $", "$A {A} $"},
        {"${A", "${A"},
        {"${A}${", "alpha${"},
    };
    for (const auto& [text, expanded] : cases) EXPECT_EQ(expand_operand(&session, text), expanded) << text;
}

// A name that was never set and one set to the empty text read the same, so callers cannot tell
// them apart by value.
TEST(HostLayerTest, EnvironmentOperations) {
    host::Session session;
    EXPECT_EQ(env_get_string(&session, "K"), "");
    env_set_string(&session, "K", "v");
    EXPECT_EQ(env_get_string(&session, "K"), "v");
    env_set_string(&session, "K", "");
    EXPECT_EQ(harness::ValueOf(session, "K"), "");

    session.SetMap("phone", {{"VornUpdateId", "7"}});
    // The lookup takes a map's name but no session: it searches the active one, so the session
    // that holds the map must be alive and the newest.
    const env_t* map = castStringToEnvPointer("phone");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(env_get_string_internal(map, "VornUpdateId"), "7");
    EXPECT_EQ(env_get_string_internal(map, "other"), "");
    // Names are case-sensitive, and an unknown or empty name gives null. Reading from a null
    // environment gives the empty text, so the result of a failed lookup can be passed straight
    // on.
    EXPECT_EQ(castStringToEnvPointer("Phone"), nullptr);
    EXPECT_EQ(castStringToEnvPointer(""), nullptr);
    EXPECT_EQ(env_get_string_internal(nullptr, "x"), "");
    {
        // A newer session is the active one while it lives.
        host::Session inner;
        // The inner session has no maps, so null here shows that the lookup does not fall back to
        // the outer one.
        EXPECT_EQ(castStringToEnvPointer("phone"), nullptr);
    }
    // The inner session ended with its block. The same pointer as before means the outer session's
    // map was neither moved nor rebuilt meanwhile.
    EXPECT_EQ(castStringToEnvPointer("phone"), map);
}

TEST(HostLayerTest, ProductsAreTheSameListOnEveryCall) {
    host::Session session;
    std::size_t product = session.AddProduct({{"p", "1"}});
    session.AddComponent(product, {"c", "/dir", "file.rpm", {{"k", "v"}}});
    // Comparing addresses, not contents, proves that both calls return one list, so a reference
    // taken from one call refers to the same products as the next.
    EXPECT_EQ(&session.tsd.products(), &session.tsd.products());
    ASSERT_EQ(session.tsd.products().size(), 1u);
    const component_t& component = session.tsd.products()[0].components.at(0);
    EXPECT_EQ(component.package_dir + "/" + component.package_file, "/dir/file.rpm");
    EXPECT_EQ(env_get_string_internal(component.environment, "k"), "v");
    EXPECT_EQ(env_get_string_internal(session.tsd.products()[0].environment, "p"), "1");
}

// Symbolic links are followed: a link counts by its target, so one to a file exists while a
// dangling one does not. Folders and the empty path count as absent.
TEST(HostLayerTest, FileExistsForRegularFilesOnly) {
    TempDir folder;
    std::string file = folder.Write("file", "x");
    std::filesystem::create_symlink(file, folder.Path() + "/link");
    std::filesystem::create_symlink(folder.Path() + "/gone", folder.Path() + "/dangling");
    EXPECT_NE(file_exists(file), 0);
    EXPECT_NE(file_exists(folder.Path() + "/link"), 0);
    EXPECT_EQ(file_exists(folder.Path()), 0);
    EXPECT_EQ(file_exists(folder.Path() + "/dangling"), 0);
    EXPECT_EQ(file_exists(folder.Path() + "/missing"), 0);
    EXPECT_EQ(file_exists(""), 0);
}

// Arguments are formatted as by printf, and each call stores one entry exactly as formatted: a
// trailing newline is kept, and none is added.
TEST(HostLayerTest, PrintLogWritesOneLineToTheActiveSession) {
    host::Session session;
    print_log("step: %s [%d]", "text", 42);
    print_log("odd line end.\n");
    EXPECT_EQ(session.Log(), (std::vector<std::string>{"step: text [42]", "odd line end.\n"}));
}

TEST(HostLayerSessionFile, MembersAreReadAndRelativeFoldersFollowTheFile) {
    std::unique_ptr<host::Session> session = host::ParseSession(R"({
        "environment": {"signature": "k.asc", "SIGNING_LOCAL_PUBLIC_KEY": "${KEYS}/k.asc", "TEMP_FOLDER": "../tmp",
                        "SIGNING_POLICY": "modern"},
        "maps": {"phone": {"VornUpdateId": "5"}},
        "products": [
          {"environment": {"phonehome": "phone"},
           "components": [
             {"name": "rel", "package_dir": "pkgs", "package_file": "a.rpm", "environment": {"x": "y"}},
             {"name": "abs", "package_dir": "/abs", "package_file": "b.rpm"},
             {"name": "none"}
           ]},
          {}
        ]})", "/base");
    EXPECT_EQ(harness::ValueOf(*session, "signature"), "/base/k.asc");
    // This value does not start with a slash either, yet it gets no "/base/" in front, which
    // leaves its reference intact for a later expansion.
    EXPECT_EQ(harness::ValueOf(*session, "SIGNING_LOCAL_PUBLIC_KEY"), "${KEYS}/k.asc");
    // The folder is joined as text, so ".." stays in the path unresolved.
    EXPECT_EQ(harness::ValueOf(*session, "TEMP_FOLDER"), "/base/../tmp");
    EXPECT_EQ(harness::ValueOf(*session, "SIGNING_POLICY"), "modern");
    EXPECT_EQ(harness::ValueOf(*host::ParseSession(R"({"environment": {"signature": "/k.asc", "TEMP_FOLDER": ""}})", "/base"), "signature"),
              "/k.asc");
    // An empty folder stays empty instead of becoming "/base".
    EXPECT_EQ(harness::ValueOf(*host::ParseSession(R"({"environment": {"TEMP_FOLDER": ""}})", "/base"), "TEMP_FOLDER"), "");
    // With the root as base the join must not double the slash: "/k.asc", not "//k.asc".
    EXPECT_EQ(harness::ValueOf(*host::ParseSession(R"({"environment": {"signature": "k.asc"}})", "/"), "signature"), "/k.asc");
    // The sessions parsed in the statements above were temporaries, gone by the end of each
    // statement, so the first session is active again and its maps can be found.
    EXPECT_EQ(env_get_string_internal(castStringToEnvPointer("phone"), "VornUpdateId"), "5");
    const std::vector<product_t>& products = session->tsd.products();
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(env_get_string_internal(products[0].environment, "phonehome"), "phone");
    ASSERT_EQ(products[0].components.size(), 3u);
    EXPECT_EQ(products[0].components[0].package_dir, "/base/pkgs");
    EXPECT_EQ(env_get_string_internal(products[0].components[0].environment, "x"), "y");
    EXPECT_EQ(products[0].components[1].package_dir, "/abs");
    // A component without a package_dir gets the base folder itself, whereas a missing
    // package_file stays empty.
    EXPECT_EQ(products[0].components[2].package_dir, "/base");
    EXPECT_EQ(products[0].components[2].name, "none");
    EXPECT_EQ(products[0].components[2].package_file, "");
    EXPECT_TRUE(products[1].components.empty());

    EXPECT_TRUE(host::ParseSession("{}", ".")->tsd.products().empty());
}

// An error names the faulty place as a path from "session", with dots for members and zero-based
// indexes for lists. An unknown member is refused rather than ignored, so a misspelt name cannot
// silently drop a setting.
TEST(HostLayerSessionFile, MalformedSessionsAreRefusedWithTheirPlace) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "not valid JSON"},
        {"{", "not valid JSON"},
        {"[]", "\"session\" must be an object"},
        {R"({"enviroment": {}})", "\"session.enviroment\" is not a member"},
        {R"({"environment": {"A": 1}})", "\"session.environment.A\" must be a text"},
        {R"({"environment": []})", "\"session.environment\" must be an object of texts"},
        {R"({"maps": {"m": {"k": null}}})", "\"session.maps.m.k\" must be a text"},
        {R"({"maps": []})", "\"session.maps\" must be an object of maps"},
        {R"({"products": {}})", "\"session.products\" must be a list"},
        {R"({"products": [[]]})", "\"session.products[0]\" must be an object"},
        {R"({"products": [{"components": [{}, {"name": 5}]}]})", "\"session.products[0].components[1].name\" must be a text"},
        {R"({"products": [{"components": [{"package": "x"}]}]})", "\"session.products[0].components[0].package\" is not a member"},
    };
    for (const auto& [text, message] : cases) {
        // The message only has to contain the expected text, so wording around it may change
        // without failing the test.
        const std::string error = ErrorOf<host::SessionFileError>([&] { host::ParseSession(text, "."); });
        EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
    }
}

}  // namespace
