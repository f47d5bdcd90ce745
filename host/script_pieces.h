// Script text as the host hands it to the module's script scanner. The scanner passes any text
// longer than its limit unscanned, so a longer script is cut into pieces under the limit, at line
// ends where the script has them, and all pieces go to one scanner (it carries width and height
// from one piece to the next).
#ifndef VANTREL_HOST_SCRIPT_PIECES_H
#define VANTREL_HOST_SCRIPT_PIECES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/abi.h"

namespace vantrel {
namespace host {

constexpr size_t kScriptTextLimit = 10240;

// [offset, length) pieces covering the text in order, each at most limit bytes. A piece ends after
// the last line feed within the limit; a line longer than the limit is cut after its last ';', '}'
// or white space within the limit, and a run without any of those at the limit itself.
std::vector<std::pair<size_t, size_t>> SplitScript(const char* text, size_t size, size_t limit = kScriptTextLimit);

struct ScriptVerdict {
    bool found = false;
    int32_t feature = 0;
    std::string text;   // what the scanner reported
    size_t pieces = 0;  // texts handed to the scanner
};

// Scans a script's text with one new scanner of the given type over the document's context. The
// context is borrowed; the scanner takes and gives back its own reference.
ScriptVerdict ScanScriptText(IScriptFilterProvider* scripts, IDocumentContext* context, int32_t type,
                             const char* text, size_t size);

}  // namespace host
}  // namespace vantrel

#endif
