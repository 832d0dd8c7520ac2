// The host's part of a saved engine: what the program around an engine keeps
// beside it (the R package: a miner's dictionary of item labels and its
// settings), written in the saved file's own checked format rather than as
// opaque bytes, so that no byte of a file ever reaches a reader that trusts
// it.
//
// The section (every number little-endian, doubles as their IEEE-754 bits):
//
//   u32      section version (kHostSectionVersion)
//   u64      number of labels n; item id i (from 1) is label i
//   n x      u32 length in bytes, then the label: valid UTF-8, not empty,
//            no NUL byte; no label twice
//   u32      number of settings m (at most kMaxHostSettings)
//   m x      u8 length of the name (1 to kMaxSettingName), the name (ASCII
//            a-z, 0-9 and _; no name twice), u8 type, then the value:
//              1 number  f64 (any bits: R's NA and NaN stay what they are)
//              2 text    u8 0 missing (NA) or 1 present; when present, u32
//                        length and the text (valid UTF-8, no NUL byte)
//              3 flag    u8 0 false, 1 true, 2 missing (NA)
//
// The reader takes the bytes as hostile: it checks every length against what
// is left before it reserves anything, and refuses anything but one exact
// encoding of a section (a flag of 7, a missing text with bytes, a byte left
// over), so that what it reads writes back to the same bytes.  What the
// settings mean is the host's to check.
//
// Plain C++17, nothing of R.
#ifndef VARDECK_ENGINE_HOST_H
#define VARDECK_ENGINE_HOST_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

constexpr std::uint32_t kHostSectionVersion = 1;
constexpr std::size_t kMaxHostSettings = 256;
constexpr std::size_t kMaxSettingName = 64;
// Labels become R strings, whose length is an int.
constexpr std::size_t kMaxLabelBytes = 2147483647;

struct HostSetting {
    enum class Type : std::uint8_t { Number = 1, Text = 2, Flag = 3 };
    std::string name;
    Type type = Type::Number;
    double number = 0.0;   // Type::Number
    std::string text;      // Type::Text, when not missing
    bool flag = false;     // Type::Flag, when not missing
    bool missing = false;  // Type::Text or Type::Flag: the value is NA

    static HostSetting ofNumber(std::string name, double value);
    static HostSetting ofText(std::string name, std::string value);
    static HostSetting ofMissingText(std::string name);
    static HostSetting ofFlag(std::string name, bool value);
    static HostSetting ofMissingFlag(std::string name);
};

struct HostSection {
    std::vector<std::string> labels;
    std::vector<HostSetting> settings;

    bool empty() const { return labels.empty() && settings.empty(); }
    // The setting of that name, or null.
    const HostSetting* find(const std::string& name) const;
};

bool operator==(const HostSetting& a, const HostSetting& b);
bool operator==(const HostSection& a, const HostSection& b);

// Bytes the host section would not read back from, or that are not one.
struct HostSectionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether bytes are valid UTF-8 (no overlong form, no surrogate, nothing
// past U+10FFFF).
bool validUtf8(const char* text, std::size_t size);

// Throws HostSectionError when the section breaks a rule of the format (the
// writer checks it first, so that a file is never written that the reader
// refuses).
void checkHostSection(const HostSection& host);
std::size_t hostSectionSize(const HostSection& host);
// Writes hostSectionSize(host) bytes at `out`; checks the section first.
void writeHostSection(const HostSection& host, unsigned char* out);
// Reads a section that fills `size` bytes exactly.
HostSection readHostSection(const unsigned char* bytes, std::size_t size);

#endif
