// Any six texts as a hit record: the log line is one line, and a comma-text
// reader gets the six texts back, each line break in them as backslash-n.
#include "CommaText.h"
#include "LogFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A text as its field reads back: CR LF, a lone CR and a lone LF each as
// backslash-n.
std::string Escaped(const std::string& text)
{
    std::string escaped;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        if (text[i] == '\r' || text[i] == '\n')
            escaped += "\\n";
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
    std::vector<std::string> fields;
    if (!dorvel::test::ReadCommaText(line, fields) || fields.size() != record.size())
        std::abort();
    for (size_t n = 0; n < record.size(); ++n)
        if (fields[n] != Escaped(record[n]))
            std::abort();
    return 0;
}
