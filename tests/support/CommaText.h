// Reading a log line back as a comma-text reader would: the check that every
// record is one well-formed line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvel::test {

// The fields of one line: each either plain (no byte 0-32, no '"', no ',')
// or between double quotes with inner quotes doubled; single commas between
// them. False, with fields unspecified, when the line is anything else or
// holds a CR or LF.
inline bool ReadCommaText(std::string_view line, std::vector<std::string>& fields)
{
    fields.clear();
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return false;
    size_t i = 0;
    for (;;) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            for (++i;; ++i) {
                if (i >= line.size())
                    return false;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i];
            }
        } else {
            for (; i < line.size() && line[i] != ','; ++i) {
                const auto c = static_cast<unsigned char>(line[i]);
                if (c <= 32 || c == '"')
                    return false;
                field += line[i];
            }
        }
        fields.push_back(std::move(field));
        if (i == line.size())
            return true;
        if (line[i] != ',')
            return false;
        ++i;
    }
}

} // namespace dorvel::test
