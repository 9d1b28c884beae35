// json.cpp - the JSON reader and string writer of json.h.
#include "tools/json.h"

#include <cmath>
#include <cstdlib>

namespace fax::tools {

namespace {

// Caps the recursion of Value, so that hostile or broken nesting cannot exhaust the stack. The
// outermost value has depth 0, so 33 brackets inside one another are accepted and the 34th fails.
constexpr int kMaxDepth = 32;

// Recursive descent over one cursor, at_. Each method starts on the first byte of its construct
// and leaves the cursor just after it. On failure false is passed straight up and the cursor stays
// put, so error_ and at_ describe the first problem. The text is held by reference and must
// outlive the parser.
class Parser {
public:
    Parser(const std::string& text, bool rawBytes) : s_(text), rawBytes_(rawBytes) {}

    bool Document(JsonValue* value, std::string* error) {
        if (!Value(value, 0)) {
            *error = error_ + " at byte " + std::to_string(at_);
            return false;
        }
        Space();
        // Only white space may follow the value: "{} x" stops with the cursor on byte 3, counted
        // from 0.
        if (at_ != s_.size()) {
            *error = "text after the value at byte " + std::to_string(at_);
            return false;
        }
        return true;
    }

private:
    bool Fail(const char* why) {
        error_ = why;
        return false;
    }
    void Space() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    bool Word(const char* word) {
        const std::string w(word);
        // compare clips the length at the end of the text, so a cut-off "tru" is a mismatch and
        // not a read past the end. What follows the word is left to the caller: the x of "nullx"
        // is rejected there.
        if (s_.compare(at_, w.size(), w) != 0) return Fail("unknown word");
        at_ += w.size();
        return true;
    }

    bool Value(JsonValue* v, int depth) {
        if (depth > kMaxDepth) return Fail("nested too deeply");
        Space();
        if (at_ >= s_.size()) return Fail("a value is missing");
        // The first byte alone decides the kind. Whatever is not listed goes to Number, which
        // answers "not a value" when it finds no digit.
        const char c = s_[at_];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v->kind = JsonValue::Kind::kString;
            return String(&v->text);
        }
        if (c == 't' || c == 'f') {
            v->kind = JsonValue::Kind::kBool;
            v->boolean = c == 't';
            return Word(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v->kind = JsonValue::Kind::kNull;
            return Word("null");
        }
        return Number(v);
    }

    bool Object(JsonValue* v, int depth) {
        v->kind = JsonValue::Kind::kObject;
        ++at_;
        Space();
        if (at_ < s_.size() && s_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            Space();
            // Also reached after a comma, so a trailing one, as in {"a":1,}, is refused here.
            if (at_ >= s_.size() || s_[at_] != '"') return Fail("a member name is missing");
            std::string key;
            if (!String(&key)) return false;
            Space();
            if (at_ >= s_.size() || s_[at_] != ':') return Fail("':' is missing");
            ++at_;
            JsonValue member;
            if (!Value(&member, depth + 1)) return false;
            // A repeated name overwrites the earlier member: {"a":1,"a":2} keeps 2.
            v->members[key] = std::move(member);
            Space();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == '}') {
                ++at_;
                return true;
            }
            return Fail("',' or '}' is missing");
        }
    }

    bool Array(JsonValue* v, int depth) {
        v->kind = JsonValue::Kind::kArray;
        ++at_;
        Space();
        if (at_ < s_.size() && s_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            JsonValue item;
            // After a comma another value is required: in "[1,]" the bracket reaches Number, which
            // fails at byte 3.
            if (!Value(&item, depth + 1)) return false;
            v->items.push_back(std::move(item));
            Space();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == ']') {
                ++at_;
                return true;
            }
            return Fail("',' or ']' is missing");
        }
    }

    bool Hex4(uint32_t* code) {
        // The cursor never passes the end of the text, so this subtraction cannot wrap.
        if (s_.size() - at_ < 4) return Fail("a \\u escape is cut short");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[at_++];
            // Each digit shifts the earlier ones up by four bits: "00e9" becomes 0xE9. The
            // caller's code is written only once all four are valid.
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return Fail("a \\u escape is not hex");
        }
        *code = v;
        return true;
    }

    // Does not check the code: String has already paired or refused surrogates, and a pair cannot
    // exceed 0x10FFFF. U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
    static void Utf8(uint32_t code, std::string* out) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool String(std::string* out) {
        ++at_;  // the opening quote
        out->clear();
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return Fail("a control byte in a string");
            // Bytes from 0x80 up are copied without checking that they form valid UTF-8.
            if (c != '\\') {
                *out += c;
                continue;
            }
            // A backslash as the very last byte leaves the loop and is reported as an unclosed
            // string.
            if (at_ >= s_.size()) break;
            const char e = s_[at_++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    uint32_t code = 0;
                    if (!Hex4(&code)) return false;
                    if (rawBytes_ && code >= 0x80 && code <= 0xFF) {
                        *out += static_cast<char>(code);
                        break;
                    }
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        uint32_t low = 0;
                        // A high surrogate needs a low one directly behind it. The cursor may be
                        // at the end of the text here; compare accepts that position and finds a
                        // mismatch.
                        if (s_.compare(at_, 2, "\\u") != 0) return Fail("a lone surrogate");
                        at_ += 2;
                        if (!Hex4(&low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return Fail("a lone surrogate");
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return Fail("a lone surrogate");
                    }
                    Utf8(code, out);
                    break;
                }
                default: return Fail("an unknown escape");
            }
        }
        return Fail("a string is not closed");
    }

    // The JSON grammar is checked by hand because strtod alone would also take forms such as hex,
    // "inf" or a leading plus.
    bool Number(JsonValue* v) {
        const size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        const size_t digits = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        if (at_ == digits) return Fail("not a value");
        // "0", "-0" and "0.5" pass, "01" does not; the sign is outside the digits counted.
        if (s_[digits] == '0' && at_ - digits > 1) return Fail("a number with a leading zero");
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            const size_t fraction = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            if (at_ == fraction) return Fail("a number without digits after '.'");
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            const size_t exponent = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            if (at_ == exponent) return Fail("a number without an exponent");
        }
        v->kind = JsonValue::Kind::kNumber;
        // The spelling is kept beside the double, so digits that the conversion rounds away can
        // still be read from text.
        v->text = s_.substr(start, at_ - start);
        v->number = std::strtod(v->text.c_str(), nullptr);
        return true;
    }

    const std::string& s_;
    bool rawBytes_;
    size_t at_ = 0;
    std::string error_;
};

// The length of the valid UTF-8 sequence at s[i], or 0 when there is none.
size_t Utf8Length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    size_t n = 0;
    uint32_t min = 0;
    // C0 and C1 could only start overlong forms, and bytes above F4 only codes past 0x10FFFF, so
    // neither counts as a lead byte. min is the smallest code that needs n bytes.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - i < n) return 0;
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // E2 82 AC thus builds up to 0x20AC.
    uint32_t code = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Refuses what the lead byte alone does not show: E0 80 80 decodes to 0, below its min of
    // 0x800, and ED A0 80 to the surrogate 0xD800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

const JsonValue* JsonValue::Find(const std::string& key) const {
    // A value that is not an object answers like one without the member, so callers can look up
    // without testing the kind. The pointer refers into members and lasts only as long as that
    // entry.
    if (kind != Kind::kObject) return nullptr;
    const auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

bool JsonValue::AsCount(uint64_t* value) const {
    // Written as !(number >= 0) so that NaN is refused as well as negatives. The limit is 2^53,
    // past which a double no longer holds every integer; it also stops an overflowed 1e999.
    // Spelling does not matter: 5.0 and 1e3 count as 5 and 1000.
    if (kind != Kind::kNumber || !(number >= 0) || number > 9007199254740992.0 ||
        std::floor(number) != number)
        return false;
    *value = static_cast<uint64_t>(number);
    return true;
}

bool ParseJson(const std::string& text, JsonValue* value, std::string* error, bool rawBytes) {
    *value = JsonValue{};
    // The value is filled in as parsing goes, so after a failure it may hold the part read so far.
    return Parser(text, rawBytes).Document(value, error);
}

// Takes any bytes and yields a quoted string of valid UTF-8. ParseJson with rawBytes gives the
// same bytes back.
std::string JsonString(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c >= 0x80) {
            const size_t n = Utf8Length(text, i);
            if (n == 0) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out.append(text, i, n);
                // Steps over the whole sequence; continue avoids the extra step at the end of the
                // loop.
                i += n;
                continue;
            }
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

}  // namespace fax::tools
