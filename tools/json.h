// json.h - the little JSON faxconv's batch mode reads and writes: report
// lines and manifest lines, one object a line. The reader takes any JSON
// text (objects, arrays, strings, numbers, true, false, null) with a depth
// bound; numbers are kept as doubles and as their text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fax::tools {

struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;  // a string's value, or a number as written
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // A member of an object, or null when there is none.
    const JsonValue* Find(const std::string& key) const;
    bool IsString() const { return kind == Kind::kString; }
    bool IsNumber() const { return kind == Kind::kNumber; }
    // A number that is a whole number in 0..2^53.
    bool AsCount(uint64_t* value) const;
};

// Parses one JSON text; false (with error) when it is not exactly one
// value with only white space around it. With rawBytes, \u0080..\u00ff
// stand for single bytes, as JsonString writes the bytes of a name that
// are not UTF-8 (for the report, which only faxconv writes).
bool ParseJson(const std::string& text, JsonValue* value, std::string* error,
               bool rawBytes = false);

// A string as a JSON string literal, quotes included. Valid UTF-8 is
// written as it is; a byte that is not part of valid UTF-8 is written as
// \u00XX of the byte, so that any file name makes a valid line and reads
// back (rawBytes) as the same bytes.
std::string JsonString(const std::string& text);

}  // namespace fax::tools
