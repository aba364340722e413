// Any six texts as a hit record: the log line is one line with no control
// byte but TAB, and a comma-text reader gets the six texts back, each line
// break in them as backslash-n and each other control byte as \xHH.
#include "CommaText.h"
#include "LogFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool IsControl(char c)
{
    return (static_cast<unsigned char>(c) < 32 && c != '\t') || c == 0x7F;
}

// A text as its field reads back: CR LF, a lone CR and a lone LF each as
// backslash-n, any other control byte but TAB as \xHH.
std::string Escaped(const std::string& text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (text[i] == '\r' || text[i] == '\n')
            escaped += "\\n";
        else if (IsControl(text[i]))
            escaped += { '\\', 'x', kHex[byte >> 4], kHex[byte & 15] };
        else
            escaped += text[i];
    }
    return escaped;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    dorvel::HitTexts record;
    for (std::string& text : record)
        text = input.ConsumeRandomLengthString(size);
    const std::string line = dorvel::LogRecordText(record);
    if (std::any_of(line.begin(), line.end(), IsControl))
        std::abort();
    std::vector<std::string> fields;
    if (!dorvel::test::ReadCommaText(line, fields) || fields.size() != record.size())
        std::abort();
    for (size_t n = 0; n < record.size(); ++n)
        if (fields[n] != Escaped(record[n]))
            std::abort();
    return 0;
}
