// The Linux registration of the 04.04 library: hx-register writes and removes
// <folder>/hxKTAZelmo32.json, a file Linux J2534 applications (and python's json module) read;
// texts in it are escaped; a sandboxed registration leaves the home folder alone.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "passthru0404_client.h"
#include "passthru_json.h"
#include "stack.h"

namespace hx::e2e {
namespace {

namespace fs = std::filesystem;

TEST(Passthru0404Json, EscapesWhatJsonCannotHoldAsItIs) {
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"/usr/lib/hxKTAZelmo32.so", "\"/usr/lib/hxKTAZelmo32.so\""},
        {"a \"quoted\" name", "\"a \\\"quoted\\\" name\""},
        {"C:\\lib\\x.dll", "\"C:\\\\lib\\\\x.dll\""},
        {"tab\tnew\nline\x01", "\"tab\\tnew\\nline\\u0001\""},
        {"Zürich", "\"Zürich\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hx::tools::jsonString(c.text), c.literal);
}

class RegistrationFolder {
public:
    RegistrationFolder() {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("hx-json-" + std::to_string(random()));
        fs::create_directories(root_ / "home");
    }
    ~RegistrationFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    // hx-register with the sandbox's registry, home and D-PDU folder, plus `environment` and `arguments`.
    int run(const std::string& environment, const std::string& arguments) const {
        const std::string command =
            "HOME='" + (root_ / "home").string() + "' HX_REGISTRY_ROOT='" + (root_ / "registry").string() +
            "' HX_DPDU_ROOT_DIR='" + (root_ / "dpdu").string() + "' " + environment + " '" + HX_BIN_DIR +
            "/hx-register' " + arguments + " > '" + (root_ / "out.txt").string() + "' 2>&1";
        return std::system(command.c_str());
    }

private:
    fs::path root_;
};

TEST(Passthru0404Json, HxRegisterWritesAndRemovesTheFile) {
    RegistrationFolder f;
    const fs::path file = f.root() / "json" / "hxKTAZelmo32.json";
    const std::string env = "HX_PASSTHRU_JSON_DIR='" + (f.root() / "json").string() + "'";
    ASSERT_EQ(f.run(env, ""), 0) << readText(f.root() / "out.txt");
    ASSERT_TRUE(fs::exists(file)) << readText(f.root() / "out.txt");
    const std::string text = readText(file);
    EXPECT_NE(text.find("\"NAME\": \"KTA-Zelmo\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"VENDOR\": \"RI Divizezezuzi\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"FUNCTION_LIB\": " + hx::tools::jsonString(library0404Path().string())),
              std::string::npos)
        << text;
    for (const char* protocol : {"CAN", "ISO15765", "ISO9141", "ISO14230", "J1850VPW", "J1850PWM"})
        EXPECT_NE(text.find("\"" + std::string(protocol) + "\": true"), std::string::npos) << protocol;
    // A standard JSON reader takes it, when one is at hand.
    if (std::system("python3 -c '' > /dev/null 2>&1") == 0) {
        const std::string check =
            "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
            "sys.exit(0 if d[\"CAN\"] is True and d[\"NAME\"]==\"KTA-Zelmo\" else 1)' '" +
            file.string() + "'";
        EXPECT_EQ(std::system(check.c_str()), 0) << text;
    }
    // Nothing went to the home folder.
    EXPECT_FALSE(fs::exists(f.root() / "home" / ".passthru"));

    ASSERT_EQ(f.run(env, "--remove"), 0) << readText(f.root() / "out.txt");
    EXPECT_FALSE(fs::exists(file));
}

TEST(Passthru0404Json, ASandboxedRegistryWritesToTheHomeOnlyWhenAsked) {
    RegistrationFolder f;
    ASSERT_EQ(f.run("", ""), 0) << readText(f.root() / "out.txt");
    EXPECT_FALSE(fs::exists(f.root() / "home" / ".passthru"));
    ASSERT_EQ(f.run("", "--json-dir '" + (f.root() / "home" / ".passthru").string() + "'"), 0);
    EXPECT_TRUE(fs::exists(f.root() / "home" / ".passthru" / "hxKTAZelmo32.json"));
}

} // namespace
} // namespace hx::e2e
