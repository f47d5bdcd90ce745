// What the element-hiding script costs a page in a browser: headless Chromium loads a page with
// EasyList's style and script for it, the page with the style alone and the page without either; in each, a script adds
// 1,000 elements (one in ten with a class or id of an ad, the rest ordinary ones) to the body, lets
// the mutation observer run, forces a layout, and times that, over 30 rounds. The page prints the
// median and the fastest round, and the program the difference.
//
//   build/native/bin/element_hiding_script_bench [CHROMIUM]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "element_hiding.h"

using namespace vantrel::host;

namespace {

const char* const kMeasure = R"(<script>
(async function(){
  var ordinary=["card","row","item","title","meta","teaser","media","text","byline","link"];
  var ads=["ad-box","adsbygoogle","ad-slot","sponsored","ad_unit","#top-ad","#ad-banner","AdSense","ad-wrap","adv-box"];
  var times=[];
  for(var round=0;round<30;round++){
    var box=document.createElement("div");document.body.appendChild(box);
    await null;
    var t0=performance.now();
    for(var i=0;i<1000;i++){
      var e=document.createElement("div");
      if(i%10===0){var a=ads[(i/10+round)%ads.length];if(a[0]==="#")e.id=a.slice(1)+round;else e.className=a;}
      else e.className=ordinary[i%ordinary.length]+" "+ordinary[(i*7)%ordinary.length];
      e.textContent="x";box.appendChild(e);
    }
    await null;await null;
    document.body.offsetHeight;
    times.push(performance.now()-t0);
    box.remove();
  }
  times.sort(function(a,b){return a-b});
  document.body.setAttribute("data-result",times[15].toFixed(3)+" "+times[0].toFixed(3));
})();
</script>)";

std::string Page(const std::string& injected) {
    std::string body = "<!DOCTYPE html><html><head><meta charset=utf-8><title>t</title></head><body>";
    std::string content;
    for (int i = 0; i < 200; ++i)
        content += "<div class=\"card\"><h2 class=\"title\">Story " + std::to_string(i) +
                   "</h2><p class=\"text\">Some text of the story.</p></div>";
    return body.substr(0, body.size() - 6) + injected + "<body>" + content + kMeasure + "</body></html>";
}

std::string Run(const std::string& chromium, const std::string& file, const std::string& profile) {
    std::string command = "'" + chromium + "' --headless --disable-gpu --no-first-run --disable-extensions --user-data-dir='" +
                          profile + "' --dump-dom " + (geteuid() == 0 ? "--no-sandbox " : "") + "'file://" + file +
                          "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return std::string();
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    const size_t at = out.find("data-result=\"");
    if (at == std::string::npos) return std::string();
    return out.substr(at + 13, out.find('"', at + 13) - at - 13);
}

}  // namespace

int main(int argc, char** argv) {
    std::string chromium = argc > 1 ? argv[1] : "";
    if (chromium.empty())
        for (const char* c : {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"})
            if (access(c, X_OK) == 0) chromium = c;
    if (chromium.empty()) {
        std::fprintf(stderr, "no Chromium found; give its path\n");
        return 2;
    }
    std::ifstream in(VANTREL_TEST_DATA "/easylist/easylist-20260714.txt", std::ios::binary);
    std::stringstream list;
    list << in.rdbuf();
    ElementHidingStore store = BuildElementHiding({list.str()});
    ElementHidingPage hiding = store.ForPage("news.example.com", {"card", "title", "text"}, {});
    char dir[] = "/tmp/vantrel-elemhide-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 2;
    const std::string base = dir;
    ElementHidingPage styleOnly = hiding;
    styleOnly.script.clear();
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"without", std::string()}, {"style", styleOnly.Html()}, {"both", hiding.Html()}};
    std::printf("style: %zu selectors, %zu bytes; script: %zu watched, %zu bytes\n", hiding.selectors,
                hiding.style.size(), hiding.watched, hiding.script.size());
    for (int turn = 0; turn < 3; ++turn) {
        for (const auto& p : pages) {
            const std::string file = base + "/" + p.first + ".html";
            std::ofstream(file, std::ios::binary) << Page(p.second);
            const std::string result = Run(chromium, file, base + "/profile-" + p.first);
            std::printf("%-8s median / fastest ms per 1,000 inserted elements: %s\n", p.first.c_str(),
                        result.empty() ? "(no result)" : result.c_str());
        }
    }
    std::system(("rm -rf '" + base + "'").c_str());
    return 0;
}
