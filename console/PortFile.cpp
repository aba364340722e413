#include "PortFile.h"

#include "Exception.h"
#include "FileSystem.h"
#include "Text.h"
#include "WholeFile.h"

#include <filesystem>
#include <system_error>

namespace dorvel {

std::string ReadPortText(const std::string& fileName, const std::string& current)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(fileName, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
        return current;
    // A FIFO or device in the file's place must not hold start-up.
    std::string content;
    if (const int readError = ReadWholeFile(fileName, content); readError != 0)
        throw Exception(FileOpenError(fileName, readError));
    const std::string line = content.substr(0, content.find_first_of(std::string("\r\n\0", 3)));
    if (TrimControl(line).empty())
        return current;
    return line;
}

void WritePortText(const std::string& fileName, const std::string& portText)
{
    if (const int error = WriteWholeFile(fileName, portText + "\r\n"); error != 0)
        throw Exception(FileCreateError(fileName, error));
}

} // namespace dorvel
