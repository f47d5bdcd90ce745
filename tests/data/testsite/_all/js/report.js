// What a reader of the page sees, a moment after it has loaded: which ad elements are visible, which
// ads painted themselves, which parts of the content are there, and what the page's scripts threw.
// Written into the page (for a DOM dump) and posted to the site's own /__report.
(function () {
  function visible(el) {
    if (!el.isConnected) return false;
    for (var e = el; e && e.nodeType === 1; e = e.parentElement) {
      var s = getComputedStyle(e);
      if (s.display === 'none' || s.visibility === 'hidden') return false;
    }
    var r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }
  function report() {
    var out = { page: location.href, adsVisible: [], painted: [], contentVisible: [], errors: window.__pageErrors || [] };
    document.querySelectorAll('[data-t]').forEach(function (el) {
      var t = el.getAttribute('data-t'), name = el.getAttribute('data-name') || el.tagName.toLowerCase();
      if (t === 'ad' && visible(el)) out.adsVisible.push(name);
      else if (t === 'painted') out.painted.push(el.getAttribute('data-by'));
      else if (t === 'content' && visible(el)) out.contentVisible.push(name);
    });
    var pre = document.createElement('pre');
    pre.id = 'vantrel-report';
    pre.textContent = JSON.stringify(out);
    document.body.appendChild(pre);
    try {
      fetch('/__report', { method: 'POST', body: JSON.stringify(out), keepalive: true }).catch(function () {});
    } catch (e) {}
    // On a tour (start.html), the next page of the site, for browsers that cannot be told where to go.
    var tour = ['https://www.dailyplanet.test/', 'https://shop.brightmart.test/', 'https://recipes.kitchenhub.test/'];
    var at = tour.indexOf(location.origin + '/');
    if (/[?&]tour=1/.test(location.search) && at >= 0 && at + 1 < tour.length)
      setTimeout(function () { location = tour[at + 1] + '?tour=1'; }, 500);
  }
  addEventListener('load', function () { setTimeout(report, 1500); });
})();
