/*
 * Finds the code or mapping around an address in two ways. ObjectCodeAt asks the loader through
 * dl_iterate_phdr and fills a vector, so it allocates; the lookups through /proc/self/maps use
 * only stack buffers and the caller's memory. For those, ForEachMapsLine cuts the file into lines
 * and hands them to a visitor, which returns true to stop: FindMapping at the first line that
 * holds the address, AddIfCode once the caller's array is full. Ranges are half-open throughout.
 */
#include "CodeRanges.h"

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace dorvel {

namespace {

struct ObjectSearch {
    uintptr_t address;
    std::vector<CodeRange> code;
};

// Gathers an object's executable segments while checking whether any of its loaded segments holds
// the address. The two are separate because the address may lie in a data segment, whose object's
// code is still wanted. A nonzero result ends the walk over the objects.
int VisitObject(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<ObjectSearch*>(data);
    bool maps = false;
    std::vector<CodeRange> code;
    for (size_t i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        const uintptr_t end = begin + segment.p_memsz;
        if (begin <= search->address && search->address < end)
            maps = true;
        if (segment.p_flags & PF_X)
            code.push_back({ begin, end });
    }
    if (!maps)
        return 0;
    search->code = std::move(code);
    return 1;
}

// The rest of this file runs inside the signal handler too: only
// async-signal-safe calls, no allocation.

void AppendText(char* buffer, size_t size, size_t& used, const char* text)
{
    while (*text && used + 1 < size)
        buffer[used++] = *text++;
    buffer[used] = '\0';
}

// Moves p past the digits and leaves it on the first other character: "7f-" gives 7 * 16 + 15 =
// 127 with p on the dash. Only lower-case digits count, and without a single digit the result is
// false.
bool ParseHex(const char*& p, uintptr_t& value)
{
    value = 0;
    const char* start = p;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<uintptr_t>(c - 'a' + 10);
        else
            return p != start;
    }
}

// A line of /proc/self/maps: "begin-end perms offset dev inode   path".
// When the line maps address: its bounds, and its path copied into name
// (when name is given).
bool MapsLineHolds(const char* line, uintptr_t address, uintptr_t& begin, uintptr_t& end, bool& readable,
                   char* name, size_t size)
{
    if (!ParseHex(line, begin) || *line++ != '-' || !ParseHex(line, end) || address < begin || address >= end)
        return false;
    while (*line == ' ')
        ++line;
    readable = *line == 'r';
    // Four rounds skip perms, offset, dev and inode. What remains is the path; an anonymous
    // mapping has none, and name then keeps the text the caller put there.
    for (int field = 0; field < 4; ++field) {
        while (*line == ' ')
            ++line;
        while (*line && *line != ' ')
            ++line;
    }
    while (*line == ' ')
        ++line;
    if (*line && name) {
        size_t used = 0;
        AppendText(name, size, used, line);
    }
    return true;
}

// Calls visit(line, data) for each line of /proc/self/maps until it returns
// true; false when the file cannot be read.
bool ForEachMapsLine(bool (*visit)(const char* line, void* data), void* data)
{
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[1024];
    char line[512];
    // Kept across reads, because a line may begin in one chunk and end in the next.
    size_t length = 0;
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] != '\n') {
                // An overlong line loses its tail, not its start, so the bounds and permissions
                // still parse and only the path is cut.
                if (length + 1 < sizeof line)
                    line[length++] = chunk[i];
                continue;
            }
            line[length] = '\0';
            length = 0;
            if (visit(line, data)) {
                close(fd);
                return true;
            }
        }
    }
    close(fd);
    return true;
}

struct MappingSearch {
    uintptr_t address;
    uintptr_t& begin;
    uintptr_t& end;
    bool& readable;
    char* name;
    size_t size;
    bool found;
};

// Finds the mapping that holds address.
bool FindMapping(uintptr_t address, uintptr_t& begin, uintptr_t& end, bool& readable, char* name, size_t size)
{
    // The search holds references, so lines that do not match also overwrite begin and end: they
    // mean something only when the result is true.
    MappingSearch search { address, begin, end, readable, name, size, false };
    ForEachMapsLine(
        [](const char* line, void* data) {
            auto* s = static_cast<MappingSearch*>(data);
            s->found = MapsLineHolds(line, s->address, s->begin, s->end, s->readable, s->name, s->size);
            return s->found;
        },
        &search);
    return search.found;
}

struct CodeSearch {
    CodeRange* ranges;
    size_t capacity;
    size_t count;
};

// A line of /proc/self/maps whose permissions allow execution.
bool AddIfCode(const char* line, void* data)
{
    auto* search = static_cast<CodeSearch*>(data);
    CodeRange range;
    if (!ParseHex(line, range.Begin) || *line++ != '-' || !ParseHex(line, range.End))
        return false;
    while (*line == ' ')
        ++line;
    // "r-xp": the third letter.
    if (line[0] == '\0' || line[1] == '\0' || line[2] != 'x')
        return false;
    // Needs a free slot on entry. ExecutableMappings turns away a capacity of 0, and the return
    // below stops the walk as soon as the last slot is taken.
    search->ranges[search->count++] = range;
    return search->count == search->capacity;
}

} // namespace

void MappedFileAt(uintptr_t address, char* name, size_t size)
{
    size_t used = 0;
    AppendText(name, size, used, "unknown code");
    uintptr_t begin = 0;
    uintptr_t end = 0;
    bool readable = false;
    FindMapping(address, begin, end, readable, name, size);
}

bool MappingAt(uintptr_t address, uintptr_t& begin, uintptr_t& end)
{
    bool readable = false;
    return FindMapping(address, begin, end, readable, nullptr, 0) && readable;
}

size_t ExecutableMappings(CodeRange* ranges, size_t capacity)
{
    CodeSearch search { ranges, capacity, 0 };
    if (capacity == 0 || !ForEachMapsLine(AddIfCode, &search))
        return 0;
    return search.count;
}

std::vector<CodeRange> ObjectCodeAt(const void* address)
{
    ObjectSearch search { reinterpret_cast<uintptr_t>(address), {} };
    dl_iterate_phdr(VisitObject, &search);
    return search.code;
}

bool Within(uintptr_t address, std::span<const CodeRange> ranges)
{
    for (const CodeRange& range : ranges)
        if (range.Begin <= address && address < range.End)
            return true;
    return false;
}

} // namespace dorvel
