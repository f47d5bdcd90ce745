#include "own_pages.h"

#include <boost/json.hpp>

#include "conversation_support.h"
#include "page_filter.h"
#include "proxy_server.h"
#include "site_switches.h"

namespace vantrel {
namespace proxy {

namespace {

OwnPageAnswer Error(unsigned status, const std::string& reason) {
    OwnPageAnswer a;
    a.status = status;
    a.error = true;
    a.body = reason;
    return a;
}

OwnPageAnswer Page(const std::string& type, std::string body, const std::string& decision) {
    OwnPageAnswer a;
    a.contentType = type;
    a.body = std::move(body);
    a.decision = decision;
    return a;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A form value decoded: '+' is a space, %XX a byte.
std::string FormDecoded(const std::string& body, const std::string& name) {
    const std::string raw = FormValue(body, name);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
            out += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && HexDigit(raw[i + 1]) >= 0 && HexDigit(raw[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(raw[i + 1]) * 16 + HexDigit(raw[i + 2]));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

// A switch done: back to the status page, or what the switch now is.
OwnPageAnswer Done(const OwnPageRequest& request, boost::json::object state, const std::string& decision) {
    OwnPageAnswer a;
    a.decision = decision;
    if (request.accept.find("application/json") != std::string::npos) {
        state["ok"] = true;
        a.contentType = "application/json";
        a.body = boost::json::serialize(state) + "\n";
        return a;
    }
    a.status = 303;
    a.contentType = "text/plain; charset=utf-8";
    a.body = decision + "\n";
    a.extraFields = "Location: /\r\n";
    return a;
}

OwnPageAnswer Switch(ProxyServer& server, const OwnPageRequest& request) {
    if (!request.forThisUser) return Error(403, "the proxy's switches are for the user it runs as");
    if (!server.TokenMatches(FormValue(request.body, "token")))
        return Error(403, "the form's token is not this proxy's");
    if (request.path == "/reload") {
        server.Reload();
        return Done(request, {{"rules", server.Rules().result}}, "reload: " + server.Rules().result);
    }
    if (request.path == "/pause") {
        const std::string value = FormValue(request.body, "paused");
        if (value != "0" && value != "1") return Error(400, "paused wants 1 (pause) or 0 (resume)");
        server.SetPaused(value == "1");
        return Done(request, {{"paused", value == "1"}}, value == "1" ? "filtering paused" : "filtering resumed");
    }
    // /site
    const std::string given = FormDecoded(request.body, "site");
    const std::string site = host::NormalizeSiteName(given);
    const std::string value = FormValue(request.body, "switch");
    if (site.empty()) return Error(400, "not a site name: " + given);
    if (value != "off" && value != "no-sizes" && value != "on")
        return Error(400, "switch wants off, no-sizes or on");
    const host::SiteSwitch wanted = value == "off" ? host::SiteSwitch::Off : host::SiteSwitch::NoSizes;
    bool had = false;
    std::string error;
    if (!host::SetSiteSwitch(host::SiteSwitchesPath(), site, value == "on" ? nullptr : &wanted, &had, &error))
        return Error(500, "the switch was not set: " + error);
    RereadSiteSwitches();
    server.Log().Note("site switch from the status page: " + site + " " + value);
    return Done(request, {{"site", site}, {"switch", value}}, "site " + site + ": " + value);
}

}  // namespace

bool IsOwnPostRoute(const std::string& path) { return path == "/reload" || path == "/pause" || path == "/site"; }

OwnPageAnswer AnswerOwnPage(ProxyServer& server, const OwnPageRequest& request) {
    if (request.method == "POST" && IsOwnPostRoute(request.path)) return Switch(server, request);
    if (request.method != "GET" && request.method != "HEAD")
        return Error(405, "the proxy's own pages take GET (and POST /reload, /pause, /site)");
    if (request.path == "/" || request.path.empty())
        return Page("text/html; charset=utf-8", server.StatusPage(request.forThisUser), "proxy page");
    if (request.path == "/status.json") {
        if (!request.forThisUser) return Error(403, "the proxy's status in JSON is for the user it runs as");
        return Page("application/json", server.StatusJson(), "proxy page");
    }
    if (request.path == "/proxy.pac")
        return Page("application/x-ns-proxy-autoconfig", server.PacFile(), "proxy page");
    return Error(404, "the proxy has no page " + request.path);
}

}  // namespace proxy
}  // namespace vantrel
