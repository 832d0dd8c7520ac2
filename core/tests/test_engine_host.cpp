// The host section of saved engines: what is written reads back the same,
// and bytes that are not one exact section are refused, never half read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine_host.h"

namespace {

// R's NA_real_: a NaN with the payload 1954, which must survive as it is.
double rMissingNumber() {
    // The low bits 0x7A2 are 1954. memcpy moves the bit pattern unchanged, whereas assigning the
    // integer to a double would convert its value.
    const std::uint64_t bits = 0x7FF00000000007A2ull;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Covers each setting type with a present and a missing value, except that a number's missing
// value is the NaN itself, and labels with UTF-8 characters of two, three and four bytes. A test
// below reads settings[1] by index, so last_time must stay second.
HostSection sampleHost() {
    HostSection host;
    host.labels = {"bread", "milk", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x8D\x9E"};
    host.settings = {HostSetting::ofNumber("minsup", 0.1),
                     HostSetting::ofNumber("last_time", rMissingNumber()),
                     HostSetting::ofNumber("odd", -std::numeric_limits<double>::infinity()),
                     HostSetting::ofText("engine", "complete"),
                     HostSetting::ofMissingText("time_class"),
                     HostSetting::ofText("blank", ""),
                     HostSetting::ofFlag("warned_memory", true),
                     HostSetting::ofFlag("off", false),
                     HostSetting::ofMissingFlag("unknown")};
    return host;
}

// The writer gets a bare pointer and no length, so the buffer must have the size from
// hostSectionSize before the call.
std::vector<unsigned char> written(const HostSection& host) {
    std::vector<unsigned char> bytes(hostSectionSize(host));
    writeHostSection(host, bytes.data());
    return bytes;
}

// Returns the reason for a refusal, or an empty string if the bytes were accepted. Only
// HostSectionError is caught: another exception escapes and fails the calling test.
std::string readError(const std::vector<unsigned char>& bytes) {
    try {
        readHostSection(bytes.data(), bytes.size());
    } catch (const HostSectionError& e) {
        return e.what();
    }
    return "";
}

// Writes the lowest byte first whatever the machine's own byte order: 0x01020304 becomes 04 03 02
// 01. The caller must ensure that four bytes exist from `at` on.
void putU32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
}

void putU64(std::vector<unsigned char>& bytes, std::size_t at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<unsigned char>(v >> (8 * k));
}

// A section of one label and one setting, built by hand.
std::vector<unsigned char> oneLabelOneSetting(const std::string& label, const std::string& name,
                                              std::uint8_t type, const std::vector<unsigned char>& value) {
    // The sum is version 4, label count 8, label length 4, the label, setting count 4, name length
    // 1, the name and type 1. For "tea" and "minsup" that is 31 bytes, and the value follows from
    // byte 31. Nothing is checked here, so that broken sections can be built.
    std::vector<unsigned char> b(4 + 8 + 4 + label.size() + 4 + 1 + name.size() + 1);
    putU32(b, 0, kHostSectionVersion);
    putU64(b, 4, 1);
    putU32(b, 12, static_cast<std::uint32_t>(label.size()));
    std::memcpy(b.data() + 16, label.data(), label.size());
    putU32(b, 16 + label.size(), 1);
    // The name's length has a single byte, unlike the four of a label's, so names given here must
    // stay below 256 bytes.
    b[20 + label.size()] = static_cast<unsigned char>(name.size());
    std::memcpy(b.data() + 21 + label.size(), name.data(), name.size());
    b[21 + label.size() + name.size()] = type;
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

}  // namespace

TEST(HostSection, ReadsBackWhatWasWrittenBitForBit) {
    for (const HostSection& host : {HostSection{}, sampleHost()}) {
        const std::vector<unsigned char> bytes = written(host);
        const HostSection back = readHostSection(bytes.data(), bytes.size());
        // sampleHost contains a NaN, which is unequal even to itself under ==, so this holds only
        // if the equality of sections treats numbers by other means.
        EXPECT_TRUE(back == host);
        EXPECT_EQ(written(back), bytes);
    }
    const HostSection back = [] {
        const std::vector<unsigned char> bytes = written(sampleHost());
        return readHostSection(bytes.data(), bytes.size());
    }();
    const double missing = back.find("last_time")->number;
    // Compares the bytes, because the payload of a NaN can't be seen by comparing doubles.
    EXPECT_EQ(std::memcmp(&missing, &sampleHost().settings[1].number, sizeof missing), 0);
    EXPECT_TRUE(back.find("time_class")->missing);
    EXPECT_EQ(back.find("nothing"), nullptr);
}

TEST(HostSection, EveryCutOfASectionIsRefused) {
    const std::vector<unsigned char> bytes = written(sampleHost());
    // Starts at zero bytes, so empty input is refused too, and stops one short of the whole
    // section.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
        EXPECT_NE(readError(cut), "") << "cut at " << size;
    }
    std::vector<unsigned char> longer = bytes;
    // One extra byte is an error: the section must fill the given size exactly.
    longer.push_back(0);
    EXPECT_NE(readError(longer).find("after the end"), std::string::npos);
}

TEST(HostSection, SectionsThatBreakARuleAreRefusedWithTheirReason) {
    // Eight bytes, the length of a number's value, so that the cases on labels and names break one
    // rule only.
    const std::vector<unsigned char> number{0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        // Part of the expected message; an empty string means that the section must be accepted.
        const char* says;
    };
    std::vector<Case> cases = {
        {"a valid one", oneLabelOneSetting("tea", "minsup", 1, number), ""},
        {"an empty label", oneLabelOneSetting("", "minsup", 1, number), "empty label"},
        {"a NUL in a label", oneLabelOneSetting(std::string("t\0a", 3), "minsup", 1, number), "NUL"},
        {"a lone continuation byte", oneLabelOneSetting("\x80", "minsup", 1, number), "UTF-8"},
        {"Latin-1 bytes", oneLabelOneSetting("caf\xE9", "minsup", 1, number), "UTF-8"},
        {"an overlong slash", oneLabelOneSetting("\xC0\xAF", "minsup", 1, number), "UTF-8"},
        {"an overlong three-byte form", oneLabelOneSetting("\xE0\x80\xAF", "minsup", 1, number), "UTF-8"},
        {"a surrogate", oneLabelOneSetting("\xED\xA0\x80", "minsup", 1, number), "UTF-8"},
        {"past U+10FFFF", oneLabelOneSetting("\xF4\x90\x80\x80", "minsup", 1, number), "UTF-8"},
        {"a sequence cut short", oneLabelOneSetting("ab\xE6\x97", "minsup", 1, number), "UTF-8"},
        {"an empty name", oneLabelOneSetting("tea", "", 1, number), "name"},
        {"a capital in a name", oneLabelOneSetting("tea", "minSup", 1, number), "name"},
        {"an unknown type", oneLabelOneSetting("tea", "minsup", 4, number), "unknown type"},
        {"a type of 0", oneLabelOneSetting("tea", "minsup", 0, number), "unknown type"},
        {"a flag of 3", oneLabelOneSetting("tea", "warned", 3, {3}), "flag of 3"},
        {"a text marked 2", oneLabelOneSetting("tea", "kind", 2, {2}), "marked 2"},
        {"a text in Latin-1", oneLabelOneSetting("tea", "kind", 2, {1, 1, 0, 0, 0, 0xE9}), "UTF-8"},
        {"a text longer than the section", oneLabelOneSetting("tea", "kind", 2, {1, 0xFF, 0xFF, 0xFF, 0x7F}), "cut short"},
        {"a missing text with bytes after it", oneLabelOneSetting("tea", "kind", 2, {0, 1, 0, 0, 0, 'x'}), "after the end"},
    };
    // Two labels alike.
    {
        HostSection host;
        host.labels = {"tea", "jam"};
        std::vector<unsigned char> b = written(host);
        // Byte 16 starts the first label, after version, label count and length. Adding 3 for
        // "tea" and 4 for the next length gives 23, where "jam" starts. The new label is as long
        // as the old one, so the lengths stay right.
        b[16 + 3 + 4] = 't';
        b[16 + 3 + 5] = 'e';
        b[16 + 3 + 6] = 'a';
        cases.push_back({"a label twice", b, "twice"});
    }
    // Two settings of one name.
    {
        HostSection host;
        host.settings = {HostSetting::ofNumber("aa", 1), HostSetting::ofNumber("ab", 2)};
        std::vector<unsigned char> b = written(host);
        // Without labels the first setting starts at byte 16: name length, two letters, type and
        // eight bytes of number. The second starts at 28, so byte 30 is the 'b' of "ab".
        b[4 + 8 + 4 + 1 + 1 + 1 + 1 + 8 + 1 + 1] = 'a';
        cases.push_back({"a setting twice", b, "twice"});
    }
    // Counts far beyond the bytes: refused before anything is reserved.
    {
        std::vector<unsigned char> b = written(HostSection{});
        putU64(b, 4, std::numeric_limits<std::uint64_t>::max());
        cases.push_back({"2^64 - 1 labels", b, "cut short"});
        b = written(HostSection{});
        // With no labels the setting count comes right after the eight-byte label count, at byte
        // 12.
        putU32(b, 12, 0xFFFFFFFFu);
        cases.push_back({"2^32 - 1 settings", b, "settings"});
        b = written(HostSection{});
        putU32(b, 0, 2);
        cases.push_back({"a later section version", b, "version 2"});
    }
    for (const Case& c : cases) {
        const std::string error = readError(c.bytes);
        if (*c.says == '\0') {
            EXPECT_EQ(error, "") << c.what;
        } else {
            EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
        }
    }
}

TEST(HostSection, TheWriterRefusesWhatTheReaderWouldRefuse) {
    // One broken rule per entry: Latin-1 bytes, a repeated label, an empty label, a name with a
    // capital and a space, and a name used twice. The last shows that names must differ even
    // between settings of different types.
    std::vector<HostSection> bad(5);
    bad[0].labels = {"caf\xE9"};
    bad[1].labels = {"tea", "tea"};
    bad[2].labels = {""};
    bad[3].settings = {HostSetting::ofNumber("Bad name", 1)};
    bad[4].settings = {HostSetting::ofText("kind", "x"), HostSetting::ofFlag("kind", true)};
    for (const HostSection& host : bad) {
        // Sizing stands outside the expected throw, so it must accept even a bad host; the refusal
        // has to come from the writer.
        std::vector<unsigned char> bytes(hostSectionSize(host));
        EXPECT_THROW(writeHostSection(host, bytes.data()), HostSectionError);
    }
}
