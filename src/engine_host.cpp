// The host section of a saved engine (format in engine_host.h).
#include "engine_host.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace {

[[noreturn]] void refuse(const std::string& why) { throw HostSectionError(why); }

// Compares ranges directly, so the result does not depend on the process's locale as isalnum
// would.
bool nameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The length of a name is saved in one byte, so kMaxSettingName must not exceed 255.
void checkName(const std::string& name) {
    if (name.empty() || name.size() > kMaxSettingName) refuse("a setting's name of " + std::to_string(name.size()) + " bytes");
    for (char c : name) {
        if (!nameChar(c)) refuse("a setting's name with a byte other than a-z, 0-9 and _");
    }
}

// Text that becomes an R string: valid UTF-8 without NUL bytes.
void checkText(const std::string& text, const char* what) {
    if (text.size() > kMaxLabelBytes) refuse(std::string(what) + " longer than 2147483647 bytes");
    // Needed besides the UTF-8 check, which accepts a zero byte as plain ASCII.
    if (std::memchr(text.data(), '\0', text.size())) refuse(std::string(what) + " with a NUL byte");
    if (!validUtf8(text.data(), text.size())) refuse(std::string(what) + " that is not valid UTF-8");
}

// Writes numbers lowest byte first on any machine. It knows no end of the buffer: the caller must
// supply at least hostSectionSize bytes.
class Out {
public:
    explicit Out(unsigned char* p) : p_(p) {}
    void u8(std::uint8_t v) { *p_++ = v; }
    void u32(std::uint32_t v) { little(v, 4); }
    void u64(std::uint64_t v) { little(v, 8); }
    // The bits go out unchanged, so a NaN keeps its payload, by which R tells NA from NaN.
    void f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        little(bits, 8);
    }
    void bytes(const std::string& s) {
        if (!s.empty()) std::memcpy(p_, s.data(), s.size());
        p_ += s.size();
    }

private:
    // 0x01020304 with width 4 is stored as 04 03 02 01.
    void little(std::uint64_t v, int width) {
        for (int k = 0; k < width; ++k) p_[k] = static_cast<unsigned char>(v >> (8 * k));
        p_ += width;
    }
    unsigned char* p_;
};

// The counterpart of Out, but bounded: a read past the end is refused before a byte is touched.
class In {
public:
    In(const unsigned char* p, std::size_t size) : p_(p), end_(p + size) {}
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    std::uint8_t u8() { return static_cast<std::uint8_t>(little(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(little(4)); }
    std::uint64_t u64() { return little(8); }
    double f64() {
        const std::uint64_t bits = little(8);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::string bytes(std::size_t n) {
        // Compared with what is left before the string is made, so a false length of 4 GB
        // allocates nothing.
        if (n > left()) refuse("the host section is cut short");
        std::string s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }

private:
    std::uint64_t little(int width) {
        if (left() < static_cast<std::size_t>(width)) refuse("the host section is cut short");
        std::uint64_t v = 0;
        for (int k = 0; k < width; ++k) v |= std::uint64_t{p_[k]} << (8 * k);
        p_ += width;
        return v;
    }
    const unsigned char* p_;
    const unsigned char* end_;
};

}  // namespace

HostSetting HostSetting::ofNumber(std::string name, double value) {
    HostSetting s;
    s.name = std::move(name);
    s.type = Type::Number;
    s.number = value;
    return s;
}

HostSetting HostSetting::ofText(std::string name, std::string value) {
    HostSetting s;
    s.name = std::move(name);
    s.type = Type::Text;
    s.text = std::move(value);
    return s;
}

// The text stays empty, as checkHostSection demands of a missing text.
HostSetting HostSetting::ofMissingText(std::string name) {
    HostSetting s;
    s.name = std::move(name);
    s.type = Type::Text;
    s.missing = true;
    return s;
}

HostSetting HostSetting::ofFlag(std::string name, bool value) {
    HostSetting s;
    s.name = std::move(name);
    s.type = Type::Flag;
    s.flag = value;
    return s;
}

HostSetting HostSetting::ofMissingFlag(std::string name) {
    HostSetting s;
    s.name = std::move(name);
    s.type = Type::Flag;
    s.missing = true;
    return s;
}

// The pointer leads into settings and is void once that vector reallocates. If a name occurs
// twice, which checkHostSection refuses, the first one is found.
const HostSetting* HostSection::find(const std::string& name) const {
    for (const HostSetting& s : settings) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

bool operator==(const HostSetting& a, const HostSetting& b) {
    if (a.name != b.name || a.type != b.type) return false;
    switch (a.type) {
    case HostSetting::Type::Number:
        // Compares bits, not values: a NaN equals the same NaN, and 0.0 differs from -0.0. This
        // suits a test of whether a section survived saving.
        return std::memcmp(&a.number, &b.number, sizeof a.number) == 0;
    case HostSetting::Type::Text:
        // A missing text differs from an empty one, and two missing ones are equal whatever their
        // text field holds.
        return a.missing == b.missing && (a.missing || a.text == b.text);
    case HostSetting::Type::Flag:
        return a.missing == b.missing && (a.missing || a.flag == b.flag);
    }
    return false;
}

bool operator==(const HostSection& a, const HostSection& b) {
    return a.labels == b.labels && a.settings == b.settings;
}

// Takes one sequence per round: the lead byte gives the number of continuation bytes and the top
// bits of the code point, each continuation byte adds six bits, and the finished code is checked
// for range.
bool validUtf8(const char* text, std::size_t size) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t more;
        std::uint32_t code;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07u;
        } else {
            return false;  // a continuation byte first, an overlong lead (C0, C1), or F5..FF
        }
        // The sequence needs more + 1 bytes. With E2 82 at the very end, 2 bytes are left and more
        // is 2, so it is refused before reading past the text.
        if (size - i <= more) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xC0u) != 0x80u) return false;
            // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            code = (code << 6) | (s[i + k] & 0x3Fu);
        }
        // Refuses what the lead byte alone cannot show: overlong forms (E0 80 80 gives 0), codes
        // past the last one (F4 90 80 80 gives 0x110000) and surrogates (ED A0 80 gives 0xD800).
        // Overlong two-byte forms already failed at the lead byte.
        if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

// Used by both the writer and the reader, so a section that can be written also passes when read
// back.
void checkHostSection(const HostSection& host) {
    if (host.labels.size() > static_cast<std::size_t>(INT_MAX)) refuse("more than 2147483647 labels");
    // The views point into the labels of host, which must not change while the set is in use.
    std::unordered_set<std::string_view> seen;
    seen.reserve(host.labels.size());
    for (const std::string& label : host.labels) {
        if (label.empty()) refuse("an empty label");
        checkText(label, "a label");
        if (!seen.insert(label).second) refuse("a label held twice");
    }
    if (host.settings.size() > kMaxHostSettings) refuse("more than " + std::to_string(kMaxHostSettings) + " settings");
    std::unordered_set<std::string_view> names;
    for (const HostSetting& s : host.settings) {
        checkName(s.name);
        if (!names.insert(s.name).second) refuse("the setting " + s.name + " twice");
        switch (s.type) {
        case HostSetting::Type::Number:
            break;
        case HostSetting::Type::Text:
            // The writer saves no bytes for a missing text, so these would be lost without notice.
            if (s.missing && !s.text.empty()) refuse("the missing text " + s.name + " has bytes");
            if (!s.missing) checkText(s.text, "a text setting");
            break;
        case HostSetting::Type::Flag:
            break;
        // Catches a value cast into the enum from outside its range; the switches that size and
        // write a section have no such case.
        default:
            refuse("a setting of an unknown type");
        }
    }
}

// Must match writeHostSection field by field, since the writer does not check the end of its
// buffer. One label "ab" and one number named "x" take 12 + 6 + 4 + 11 = 33 bytes.
std::size_t hostSectionSize(const HostSection& host) {
    std::size_t size = 4 + 8;
    for (const std::string& label : host.labels) size += 4 + label.size();
    size += 4;
    for (const HostSetting& s : host.settings) {
        size += 1 + s.name.size() + 1;
        switch (s.type) {
        case HostSetting::Type::Number: size += 8; break;
        case HostSetting::Type::Text: size += 1 + (s.missing ? 0 : 4 + s.text.size()); break;
        case HostSetting::Type::Flag: size += 1; break;
        }
    }
    return size;
}

void writeHostSection(const HostSection& host, unsigned char* out) {
    // Comes before the first byte is written, so a refused section leaves the buffer untouched.
    // The narrowing casts below rely on the limits checked here.
    checkHostSection(host);
    Out w(out);
    w.u32(kHostSectionVersion);
    w.u64(host.labels.size());
    for (const std::string& label : host.labels) {
        w.u32(static_cast<std::uint32_t>(label.size()));
        w.bytes(label);
    }
    w.u32(static_cast<std::uint32_t>(host.settings.size()));
    for (const HostSetting& s : host.settings) {
        w.u8(static_cast<std::uint8_t>(s.name.size()));
        w.bytes(s.name);
        // The enumerator's value is part of the format: the reader expects 1 for a number, 2 for a
        // text and 3 for a flag.
        w.u8(static_cast<std::uint8_t>(s.type));
        switch (s.type) {
        case HostSetting::Type::Number:
            w.f64(s.number);
            break;
        case HostSetting::Type::Text:
            w.u8(s.missing ? 0 : 1);
            if (!s.missing) {
                w.u32(static_cast<std::uint32_t>(s.text.size()));
                w.bytes(s.text);
            }
            break;
        case HostSetting::Type::Flag:
            // Three states in one byte: 0 false, 1 true, 2 missing.
            w.u8(s.missing ? 2 : s.flag ? 1 : 0);
            break;
        }
    }
}

HostSection readHostSection(const unsigned char* bytes, std::size_t size) {
    In r(bytes, size);
    // Read and compared first, so that a section of another version is not parsed by this layout.
    const std::uint32_t version = r.u32();
    if (version != kHostSectionVersion) {
        refuse("its host section is of version " + std::to_string(version) + ", not " +
               std::to_string(kHostSectionVersion));
    }
    HostSection host;
    const std::uint64_t labels = r.u64();
    // Every label takes at least 5 bytes: nothing is reserved for more
    // labels than the bytes left can hold.
    if (labels > r.left() / 5) refuse("the host section is cut short");
    // With 20 bytes left, at most 4 labels get this far. The test divides the bytes rather than
    // multiplying the count, which could wrap for a huge count.
    host.labels.reserve(static_cast<std::size_t>(labels));
    for (std::uint64_t i = 0; i < labels; ++i) host.labels.push_back(r.bytes(r.u32()));
    const std::uint32_t settings = r.u32();
    // Checked before the loop, so a false count cannot make settings grow without limit.
    if (settings > kMaxHostSettings) refuse("more than " + std::to_string(kMaxHostSettings) + " settings");
    for (std::uint32_t i = 0; i < settings; ++i) {
        HostSetting s;
        s.name = r.bytes(r.u8());
        // Kept as a raw byte, so an unknown type is refused before it could become an enum value.
        const std::uint8_t type = r.u8();
        switch (type) {
        case 1:
            s.type = HostSetting::Type::Number;
            s.number = r.f64();
            break;
        case 2: {
            s.type = HostSetting::Type::Text;
            const std::uint8_t present = r.u8();
            // Values other than 0 and 1 are refused rather than read as "present", which leaves
            // each state a single encoding.
            if (present > 1) refuse("a text setting marked " + std::to_string(present));
            s.missing = present == 0;
            if (!s.missing) s.text = r.bytes(r.u32());
            break;
        }
        case 3: {
            s.type = HostSetting::Type::Flag;
            const std::uint8_t flag = r.u8();
            if (flag > 2) refuse("a flag of " + std::to_string(flag));
            s.missing = flag == 2;
            s.flag = flag == 1;
            break;
        }
        default:
            refuse("a setting of unknown type " + std::to_string(type));
        }
        host.settings.push_back(std::move(s));
    }
    // The section must fill its bytes exactly; anything left over means the size and the content
    // disagree.
    if (r.left() != 0) refuse("bytes after the end of its host section");
    // Applies the rules that parsing alone does not: no empty or repeated labels, no repeated
    // setting names, valid names and valid text.
    checkHostSection(host);
    return host;
}
