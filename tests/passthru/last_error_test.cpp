/*
 * Checks the library's last-error text, which all tests here share. A known status code replaces
 * the stored text with fixed standard text, and an unknown code leaves it unchanged. Formatted
 * text is cut to 119 characters and terminated. A thread marked as a background thread cannot
 * replace the application's text. Each test sets its own starting text before it acts, so no test
 * depends on what an earlier one left behind. The last test has two threads write and read at
 * once, and checks that every read returns one writer's text whole.
 */
#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hx/passthru/last_error.h"

using namespace hx::passthru;

namespace {

struct CodeText {
    uint32_t code;
    const char* text;
};

TEST(LastError, StoresTheStandardTextOfEachKnownCode) {
    const CodeText cases[] = {
        {STATUS_NOERROR, "Function call successful"},
        {ERR_INVALID_PROTOCOL_ID, "Invalid ProtocolID value..unsupported ProtocolID or a resource conflict."},
        {ERR_BUFFER_FULL, "Protocol message buffer full. "},
        {ERR_NULL_REQUIRED, "A parameter that is requred to be NULL is not set to NULL"},
        {ERR_CONCURRENT_API_CALL, "A J2534 API function has been called during a J2534 function call"},
        {ERR_NO_CONNECTION_ESTABLISHED, "No communication established"},
        {HX_ERR_LINK_STATE, "The Link state is incorrect for the action requested"},
    };
    for (const auto& c : cases) {
        // Storing a different text first proves that setLastErrorByCode wrote the expected text,
        // rather than finding it already there.
        setLastErrorText("something else");
        setLastErrorByCode(c.code);
        EXPECT_EQ(lastErrorText(), c.text) << "code 0x" << std::hex << c.code;
    }
}

TEST(LastError, EveryCodeUpTo0x26HasAText) {
    for (uint32_t code = 0; code <= ERR_CONCURRENT_API_CALL; ++code)
        EXPECT_NE(statusText(code), nullptr) << "code 0x" << std::hex << code;
}

TEST(LastError, CodesWithoutATextLeaveTheStoredText) {
    // 0x27 is one past the last code the previous test covers. The other values lie outside every
    // code listed above.
    for (uint32_t code : {0x10002u, 0x10003u, 0x10004u, 0x27u, 0xFFFFFFFFu}) {
        setLastErrorText("Prot Manager : Cannot create Protocol Object");
        setLastErrorByCode(code);
        EXPECT_EQ(lastErrorText(), "Prot Manager : Cannot create Protocol Object")
            << "code 0x" << std::hex << code;
    }
}

TEST(LastError, FormatIsCutAt119CharactersAndTerminated) {
    const std::string longText(300, 'x');
    setLastErrorText("CAN : %s", longText.c_str());
    const std::string stored = lastErrorText();
    // The prefix "CAN : " plus 300 x's would be 306 characters, but only 119 are kept, so a
    // HX_LAST_ERROR_SIZE buffer has room for the terminator at index 119.
    EXPECT_EQ(stored.size(), 119u);
    EXPECT_EQ(stored.substr(0, 6), "CAN : ");

    char buffer[HX_LAST_ERROR_SIZE];
    // Filling the buffer with '#' means a terminator that was never written shows up as '#' at
    // index 119.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    readLastError(buffer);
    EXPECT_EQ(buffer[119], '\0');

    setLastErrorText("short %d", 7);
    EXPECT_EQ(lastErrorText(), "short 7");
}

TEST(LastError, BackgroundThreadsDoNotReplaceTheApplicationsText) {
    setLastErrorText("Main : Invalid NumMsgs value");
    std::thread pump([] {
        // The scope marks only this thread. After the join, the main thread is still unmarked, and
        // its text survives both the formatted call and the code call.
        BackgroundThreadScope background;
        EXPECT_TRUE(isBackgroundThread());
        setLastErrorText("ProtocolBase : Circular Buffer Error");
        setLastErrorByCode(ERR_TIMEOUT);
    });
    pump.join();
    EXPECT_FALSE(isBackgroundThread());
    EXPECT_EQ(lastErrorText(), "Main : Invalid NumMsgs value");
}

TEST(LastError, TwoThreadsWritingNeverTearTheText) {
    // The two lengths differ (119 and 60). A read that mixed two writes would then equal neither
    // string, and that sets torn.
    const std::string a(119, 'a');
    const std::string b(60, 'b');
    std::atomic<bool> torn{false};
    auto writer = [&](const std::string& text) {
        for (int i = 0; i < 20000; ++i) {
            setLastErrorText("%s", text.c_str());
            const std::string seen = lastErrorText();
            if (seen != a && seen != b)
                torn = true;
        }
    };
    std::thread first(writer, a), second(writer, b);
    first.join();
    second.join();
    EXPECT_FALSE(torn.load());
}

} // namespace
