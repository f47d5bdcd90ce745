/*
 * Cuts script text into pieces no longer than a limit and feeds them in order to one script
 * scanner, whose result is copied into a ScriptVerdict. SplitScript only computes offsets, so the
 * text must stay in place while the pieces are scanned.
 */
#include "script_pieces.h"

namespace vantrel {
namespace host {

std::vector<std::pair<size_t, size_t>> SplitScript(const char* text, size_t size, size_t limit) {
    std::vector<std::pair<size_t, size_t>> pieces;
    if (text == nullptr || limit == 0) return pieces;
    size_t pos = 0;
    while (pos < size) {
        size_t rest = size - pos;
        if (rest <= limit) {
            pieces.emplace_back(pos, rest);
            break;
        }
        size_t cut = 0;
        // i is a length and not an index, so the line feed stays in the piece: with '\n' at pos +
        // 6, cut becomes 7.
        for (size_t i = limit; i > 0 && cut == 0; --i)
            if (text[pos + i - 1] == '\n') cut = i;
        for (size_t i = limit; i > 0 && cut == 0; --i) {
            char c = text[pos + i - 1];
            if (c == ';' || c == '}' || c == ' ' || c == '\t' || c == '\r') cut = i;
        }
        // cut is at least 1 from here on, so pos moves forward in each round.
        if (cut == 0) cut = limit;
        pieces.emplace_back(pos, cut);
        pos += cut;
    }
    return pieces;
}

ScriptVerdict ScanScriptText(IScriptFilterProvider* scripts, IDocumentContext* context, int32_t type,
                             const char* text, size_t size) {
    ScriptVerdict verdict;
    IScriptScanner* scanner = nullptr;
    if (scripts == nullptr || static_cast<ResultCode>(scripts->CreateScriptScanner(&scanner)) != RESULT_OK ||
        scanner == nullptr)
        return verdict;
    scanner->Initialize(context, type);
    for (const auto& piece : SplitScript(text, size)) {
        scanner->ScanScript(text + piece.first, static_cast<int32_t>(piece.second));
        ++verdict.pieces;
    }
    int32_t feature = 0;
    const char* found = nullptr;
    if (scanner->GetScanResult(&feature, &found)) {
        verdict.found = true;
        verdict.feature = feature;
        // Copied before Release, as found may point into the scanner.
        verdict.text = found ? found : "";
    }
    scanner->Release();
    return verdict;
}

}  // namespace host
}  // namespace vantrel
