// The shop's tag loader: its heat-map and reading-time analytics, the way their snippets load them.
(function (h, o, t, j) {
  h.hj = h.hj || function () { (h.hj.q = h.hj.q || []).push(arguments); };
  var a = o.getElementsByTagName('head')[0], r = o.createElement('script');
  r.async = 1;
  r.src = t + 'hotjar-' + j + '.js?sv=6';
  a.appendChild(r);
})(window, document, 'https://static.hotjar.com/c/', 3001);
(function () {
  var e = document.createElement('script');
  e.src = 'https://static.' + 'chartbeat' + '.com/js/chartbeat.js';
  e.async = true;
  document.head.appendChild(e);
})();
