// Seeded script text of the kind pages carry, for the scanner's differential test and benchmark:
// variables, string literals with URLs, DOM calls, style assignments with width and height, the
// odd ad-server URL, and, when given patterns, pieces of them in every letter case.
#ifndef VANTREL_TESTS_SCRIPT_TEXT_GENERATOR_H
#define VANTREL_TESTS_SCRIPT_TEXT_GENERATOR_H

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "rules/pattern_index.h"

namespace vantrel {
namespace gen {

// length bytes exactly. Every `injectEvery`-th statement (0: never) is a string literal holding a
// pattern of `inject`, whole or cut short, its letters sometimes upper-cased.
inline std::string MakeScript(uint32_t seed, size_t length, const std::vector<AdPattern>* inject = nullptr,
                              unsigned injectEvery = 0) {
    static const char* hosts[] = {"www.example-news.com", "cdn.jsdelivr.net", "static.example.org",
                                  "ajax.googleapis.com", "pagead2.googlesyndication.com",
                                  "securepubads.g.doubleclick.net", "img.example-shop.de", "api.weather.example"};
    static const char* paths[] = {"/js/app.min.js", "/static/css/site.css", "/images/photo_",
                                  "/pagead/js/adsbygoogle.js", "/tag/js/gpt.js", "/api/v2/items?id=",
                                  "/banners/468x60/", "/assets/fonts/roboto.woff2"};
    static const char* words[] = {"element", "container", "options", "callback", "result", "index",
                                  "value", "handler", "config", "items"};
    std::mt19937 random(seed);
    std::ostringstream out;
    int n = 0;
    while (static_cast<size_t>(out.tellp()) < length) {
        const char* w = words[random() % 10];
        if (inject != nullptr && !inject->empty() && injectEvery != 0 && random() % injectEvery == 0) {
            std::string piece = (*inject)[random() % inject->size()].pattern;
            if (random() % 3 == 0) piece.resize(random() % (piece.size() + 1));
            if (random() % 2 == 0) {
                for (char& c : piece) {
                    if (c >= 'a' && c <= 'z' && random() % 2 == 0) c = static_cast<char>(c - 0x20);
                }
            }
            out << "u = '" << piece << "';\n";
            ++n;
            continue;
        }
        switch (random() % 8) {
            case 0:
                out << "var " << w << n << " = \"https://" << hosts[random() % 8] << paths[random() % 8]
                    << random() % 1000 << "\";\n";
                break;
            case 1:
                out << "document.getElementById('" << w << "').style.width = '" << 100 + random() % 900 << "px';\n";
                break;
            case 2:
                out << "if (" << w << ".length > " << random() % 50 << ") { " << w << "[i] = fn(" << w
                    << ", 'text " << n << "'); }\n";
                break;
            case 3:
                out << "img.src = 'http://" << hosts[random() % 8] << paths[random() % 8] << n << ".jpg';\n";
                break;
            case 4:
                out << "el.setAttribute(\"height\", " << random() % 600 << "); frame.height=" << random() % 600
                    << ";\n";
                break;
            case 5:
                out << "function " << w << n << "(a, b) { return a + b * " << random() % 100 << "; }\n";
                break;
            case 6:
                out << "window." << w << " = { width: " << random() % 1000 << ", url: '//" << hosts[random() % 8]
                    << "/x' };\n";
                break;
            default:
                out << "// " << w << " handling for " << hosts[random() % 8] << "\n";
                break;
        }
        ++n;
    }
    std::string text = out.str();
    text.resize(length);
    return text;
}

}  // namespace gen
}  // namespace vantrel

#endif
