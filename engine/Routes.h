// Which action a path's extension selects, and with which content type.
#pragma once

#include <string_view>

namespace dorvel {

enum class RouteAction {
    Extension, // load the ISAPI extension and send its output
    File,      // send the file
    Program,   // start the program; send nothing
};

struct Route {
    RouteAction Action;
    std::string_view ContentType; // empty: no Content-Type line
};

// The path's extension: the text from its last "." to the end, provided that
// no separator stands after that "."; else empty. Letter case is kept.
// "a.b.gif" -> ".gif", "notes." -> ".", "docs.old\readme" -> "".
std::string_view PathExtension(std::string_view path);

// The first row of the route table whose extension equals this one, ASCII
// letters compared without case; a file without a type for any other.
//   .DLL extension | .HTM .HTML text/html | .JPG .JPEG image/jpeg |
//   .GIF image/gif | .BMP image/bmp | .EXE program | other: file, no type
Route RouteFor(std::string_view extension);

} // namespace dorvel
