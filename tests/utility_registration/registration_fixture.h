#pragma once
// A machine of its own for each registration test: registry, profile, JSON and D-PDU folders in a
// temporary folder, and a system directory holding the fake libraries of one kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hx/utility/registration.h"

namespace hx::utility::test {

class RegistrationMachine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The fake libraries' folder: "installed" (04.04 and legacy libraries), "noentry", "long",
    // "unterminated", or an empty folder for any other name.
    void useSystemDirectory(const std::string& kind);
    void writeSettingsFile(const std::string& text) const;

    // Every key below HKLM (subkeys in enumeration order) with its values in order:
    //   [Software\PassThruSupport]
    //   Name=sz:text
    //   DeviceId=dword:0x00000065
    std::string snapshot() const;
    // The value lines of one key; empty when the key is absent.
    std::string valuesOf(const std::string& keyPath) const;
    // A table text with {sys}, {dpdu} and {json} replaced by this machine's folders.
    std::string expand(std::string table) const;

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& systemDir() const { return systemDir_; }
    std::filesystem::path jsonFile() const { return folder_ / "json" / "hxKTAZelmo32.json"; }
    std::filesystem::path pduRootFile() const { return folder_ / "dpdu" / "pdu_api_root.xml"; }
    std::vector<std::string> pduRootEntries() const;

    std::vector<MessageBox> messages_;
    MessageReporter reporter() {
        return [this](const MessageBox& box) { messages_.push_back(box); };
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path systemDir_;
};

} // namespace hx::utility::test
