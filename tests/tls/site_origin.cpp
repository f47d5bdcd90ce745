/*
 * Answers HTTP requests inside TLS connections from a folder of site files, filling in a script,
 * picture or small JSON answer where the folder has none. The constructor turns the tab-separated
 * tables into maps keyed by host or by host and path. Serve runs on the threads of the server
 * member, once per connection: it logs each request, looks up the host's role and picks the
 * answer. The request log and the reports are shared between those threads and the test, so the
 * counting methods and Reset take the same mutex as Serve.
 */
#include "site_origin.h"

#include <sstream>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "test_support.h"

namespace vantrel::testing {

namespace http = boost::beast::http;

namespace {

// A 1x1 transparent PNG: every picture of the site is this one, drawn at the size its page asks.
const unsigned char kPixelPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d,
    0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The size test comes first because the subtraction is unsigned and would wrap for a short `s`.
// For "/a.js" and ".js" it compares from 5 - 3 = 2.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Matching is by exact case, so "/x.PNG" falls through to the general type. The order of the table
// does not matter, as no extension in it is the ending of another.
std::string TypeOf(const std::string& path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "application/javascript"}, {".css", "text/css"},
        {".json", "application/json"},         {".png", "image/png"},             {".jpg", "image/jpeg"},
        {".gif", "image/gif"}};
    for (const auto& [ext, type] : kTypes)
        if (EndsWith(path, ext)) return type;
    return "application/octet-stream";
}

// rfind with position 0 can match only at the start, so it tests for a prefix. Serve asks this
// after looking for a real file, so a picture in the tree wins over the made-up one.
bool IsPicture(const std::string& path) {
    return EndsWith(path, ".png") || EndsWith(path, ".jpg") || EndsWith(path, ".gif") || path == "/p" ||
           path.rfind("/action/", 0) == 0;
}

// Empty cells are kept, so columns stay in place: "a\t\tb" gives "a", "" and "b". Rows may differ
// in length, and each caller checks the size before it indexes.
std::vector<std::vector<std::string>> ReadTsv(const std::string& file) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(ReadWholeFile(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cells.push_back(line.substr(start, tab - start));
        // What follows the last tab, or the whole line when it has none; a line that ends in a tab
        // gets an empty last cell.
        cells.push_back(line.substr(start));
        rows.push_back(std::move(cells));
    }
    return rows;
}

// Only names of the tree: no "..", nothing but the characters its files use.
bool SafePath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return false;
    for (char c : path)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

}  // namespace

// A row without exactly two cells is dropped silently.
std::vector<SiteHost> ReadSiteHosts(const std::string& root) {
    std::vector<SiteHost> hosts;
    for (const auto& row : ReadTsv(root + "/hosts.tsv"))
        if (row.size() == 2) hosts.push_back({row[0], row[1]});
    return hosts;
}

namespace {
// The first host also becomes the certificate's common name, through MakeServerIdentity.
ServerIdentity SiteIdentity(const std::vector<SiteHost>& hosts, const tls::LocalCa& ca) {
    std::vector<std::string> names;
    for (const SiteHost& h : hosts) names.push_back(h.name);
    return MakeServerIdentity(&ca, names);
}
}  // namespace

// Members are initialised in the order the class declares them, so hosts_ is ready when the
// certificate for server_ is made from it. Moving server_ above hosts_ would break that.
SiteOrigin::SiteOrigin(const std::string& root, const tls::LocalCa& ca)
    : root_(root), hosts_(ReadSiteHosts(root)), server_(SiteIdentity(hosts_, ca), [this](TlsStream& s) { Serve(s); }) {
    // A host listed twice keeps its last role here, while hosts_ holds both rows.
    for (const SiteHost& h : hosts_) roles_[h.name] = h.role;
    // Rows for the same host and path add up. The key uses the path as Serve has rewritten it, so
    // headers for the front page belong to "/index.html", not "/".
    for (const auto& row : ReadTsv(root + "/headers.tsv"))
        if (row.size() == 3) extraHeaders_[row[0] + " " + row[1]].push_back(row[2]);
    for (const auto& row : ReadTsv(root + "/ad-libraries.tsv"))
        if (row.size() == 4) adLibraries_[row[0] + " " + row[1]] = AdLibrary(row[2], row[3]);
}

// An ad library: when it runs (once the page has a body), it paints an ad into its slot.
std::string SiteOrigin::AdLibrary(const std::string& name, const std::string& slot) {
    // The function has a name so that it can hand itself to DOMContentLoaded when the script runs
    // before the body exists. A page without the slot gets the ad at the end of its body.
    return "(function paint() {\n"
           "  if (!document.body) return document.addEventListener('DOMContentLoaded', paint);\n"
           "  var d = document.createElement('div');\n"
           "  d.setAttribute('data-t', 'painted');\n"
           "  d.setAttribute('data-by', '" + name + "');\n"
           "  d.style.cssText = 'width:300px;height:250px;background:#fc0;font:24px sans-serif';\n"
           "  d.textContent = 'AD painted by " + name + "';\n"
           "  (document.getElementById('" + slot + "') || document.body).appendChild(d);\n"
           "})();\n";
}

// Counts every logged request, including those answered with 404 and posted reports. The host must
// be given without a port, as Serve logs it.
int SiteOrigin::Hits(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& [h, target] : requests_) n += h == host;
    return n;
}

// Takes no lock here: RequestsOfRole locks the mutex, and a std::mutex must not be locked twice by
// one thread.
int SiteOrigin::HitsOfRole(const std::string& role) { return static_cast<int>(RequestsOfRole(role).size()); }

// Requests for hosts outside hosts.tsv are in the log but have no role, so they are left out. The
// count test also keeps operator[] from adding them to roles_.
std::vector<std::string> SiteOrigin::RequestsOfRole(const std::string& role) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [h, target] : requests_)
        if (roles_.count(h) && roles_[h] == role) out.push_back(h + " " + target);
    return out;
}

std::string SiteOrigin::Report(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.count(host) ? reports_[host] : std::string();
}

// Clears only what requests have left behind; roles, extra headers and ad libraries stay as
// loaded.
void SiteOrigin::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    reports_.clear();
}

// Handles requests one after another until a read or write fails or the client does not want the
// connection kept.
void SiteOrigin::Serve(TlsStream& stream) {
    // Lives outside the loop because a read may take in the start of the next request, which the
    // next round needs.
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        boost::beast::error_code ec;
        http::read(stream, buffer, req, ec);
        if (ec) return;
        std::string host(req[http::field::host]);
        // "ads.test:8443" becomes "ads.test", the form the tables use.
        if (size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
        const std::string target(req.target());
        // Without a "?" find gives npos and the whole target is taken. The log keeps the query,
        // while lookups go by the bare path.
        std::string path = target.substr(0, target.find('?'));
        if (path == "/") path = "/index.html";
        std::string role;
        {
            // Held for the log and the maps only, not for file reads or the reply, so a slow
            // client does not hold up the others. Logging comes before the answer, so a client
            // that has its response is already counted.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.emplace_back(host, target);
            if (roles_.count(host)) role = roles_[host];
            if (path == "/__report" && req.method() == http::verb::post) reports_[host] = req.body();
        }

        http::response<http::string_body> res{http::status::ok, 11};
        res.keep_alive(req.keep_alive());
        // Ad and tracker servers answer the pages' scripts across origins, as they do for real.
        if (auto origin = req[http::field::origin]; !origin.empty() && role != "first-party") {
            res.set(http::field::access_control_allow_origin, origin);
            res.set(http::field::vary, "Origin");
        }
        std::string body;
        // The first match wins, so the order matters: unknown hosts and odd paths stop before the
        // path becomes part of a file name, ad libraries go before files, the host's own folder
        // before _all, and files before made-up answers.
        if (role.empty() || !SafePath(path)) {
            res.result(http::status::not_found);
        } else if (path == "/__report") {
            res.result(http::status::no_content);
        } else if (auto library = adLibraries_.find(host + " " + path); library != adLibraries_.end()) {
            res.set(http::field::content_type, "application/javascript");
            res.body() = library->second;
        } else if (ReadWholeFile(root_ + "/" + host + path, &body) || ReadWholeFile(root_ + "/_all" + path, &body)) {
            res.set(http::field::content_type, TypeOf(path));
            res.body() = body;
        } else if (IsPicture(path)) {
            // "/p" and "/action/..." have no extension for TypeOf to go by, so their type is set
            // here.
            res.set(http::field::content_type, path == "/p" || path.rfind("/action/", 0) == 0 ? "image/gif" : TypeOf(path));
            res.body().assign(reinterpret_cast<const char*>(kPixelPng), sizeof kPixelPng);
        } else if (role == "tracker" && EndsWith(path, ".js")) {
            // A tracker's script reports the visit to its own server.
            res.set(http::field::content_type, "application/javascript");
            // SafePath has already ruled out quotes in the path, so it cannot end the script's
            // string early. The beacon comes back as a request of its own and adds to this host's
            // hits.
            res.body() = "navigator.sendBeacon('https://" + host + "/collect?from=" + path + "');\n";
        } else if (role == "ad" || role == "tracker") {
            res.set(http::field::content_type, "application/json");
            res.body() = "{}";
        } else {
            res.result(http::status::not_found);
        }
        // Applies to every outcome above, 404 included. set replaces a header of the same name, so
        // a row can override the Content-Type chosen above.
        auto extra = extraHeaders_.find(host + " " + path);
        if (extra != extraHeaders_.end())
            for (const std::string& line : extra->second) {
                size_t colon = line.find(':');
                // Skips the colon and one space: in "Cache-Control: no-store" the colon is at 13
                // and the value starts at 15.
                res.set(line.substr(0, colon), line.substr(colon + 2));
            }
        // Sets Content-Length from the finished body, so it must come after the body is filled; on
        // a kept connection the client needs it to find the end.
        res.prepare_payload();
        http::write(stream, res, ec);
        if (ec || !req.keep_alive()) return;
    }
}

}  // namespace vantrel::testing
