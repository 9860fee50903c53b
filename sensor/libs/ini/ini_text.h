// INI text as the run-time libraries read their configuration files
// (vxfpCap.ini, mi.ini): one reader for every system the libraries are built
// for, so a file means the same on Windows and elsewhere.
//
// Syntax: "[section]" lines, "name=value" (or "name: value") lines and comment
// lines starting with ';' or '#'. Names, values and sections are trimmed of
// spaces and tabs; " ;" starts a comment at the end of a value; a UTF-8 byte
// order mark at the start is skipped; lines end with LF or CR LF. A line that
// is none of these (a section without its ']', a line without '=' or ':')
// is an error: it is skipped and reading goes on.
#pragma once

#include <functional>
#include <string_view>

namespace tamsek::ini {

// Called for every name=value line with the current section ("" before the
// first one).
using EntryHandler = std::function<void(std::string_view section, std::string_view name, std::string_view value)>;

// Reads `text`; returns 0, or the number (from 1) of the first line in error.
int parseIniText(std::string_view text, const EntryHandler& entry);

}  // namespace tamsek::ini
